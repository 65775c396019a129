#pragma once
// The address the authorisation page sends the browser back to: 127.0.0.1 at a free
// port, for one request. The request's oauth_token and oauth_verifier are handed
// on; the browser gets a short page; then the listener closes.
#include <QObject>
#include <QString>
#include <QTcpServer>

class OAuthCallbackListener : public QObject
{
    Q_OBJECT

public:
    explicit OAuthCallbackListener(QObject* parent = nullptr);

    // Opens a new port (closing any open one); false when none can be had.
    bool Listen();
    void Close();
    bool IsListening() const { return server_.isListening(); }
    QString CallbackUrl() const;

signals:
    void verified(const QString& requestToken, const QString& verifier);

private:
    void OnConnection();

    QTcpServer server_;
};
