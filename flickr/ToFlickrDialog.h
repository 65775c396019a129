#pragma once
// The upload dialog: signs the user in to Flickr, renders every image of the run
// with its own parameters into a private temporary folder, uploads each result while
// the next one renders, and then files the photos into a photoset and the maker's
// group pool. It is itself the render delegate of the batch render loop.
//
// Everything runs on the GUI thread; replies arrive while the render loop waits in
// its nested event loops. Boxes go through the prompt interface, the web browser
// through a replaceable hook.
#include <QDialog>
#include <QList>
#include <QMap>
#include <QQueue>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "flickr/FlickrTokenStore.h"
#include "flickr/QtFlickr.h"
#include "standalone/RenderDelegates.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTemporaryDir;
class RemovedOnTermination;
class OAuthCallbackListener;

// The application's identity at the service and the maker's group.
struct FlickrCredentials
{
    QString apiKey;
    QString sharedSecret;
    QString groupId;

    // The build's settings (BaseGraphicsApplication).
    static FlickrCredentials FromBuild();
};

struct PendingUpload
{
    QString file;
    QString description; // always empty here
    QMap<QString, QString> args;
};

class ToFlickrDialog : public QDialog, public RenderAndSaveToDiskDelegate
{
    Q_OBJECT

public:
    ToFlickrDialog(QWidget* parent, const QList<int>& imageIds);
    ToFlickrDialog(QWidget* parent, const QList<int>& imageIds, const FlickrCredentials& credentials);
    ~ToFlickrDialog() override;

    // How pages open in the user's web browser (default: the desktop's handler);
    // an empty function restores the default.
    using BrowserHook = std::function<bool(const QUrl&)>;
    static void SetBrowserHook(BrowserHook hook);

    // Escape and the Cancel button stop a run before the dialog closes.
    void reject() override;

    // What tests and the harness look at.
    QtFlickr* Client() const { return client_; }
    // What the box shows when the dialog goes: the last run's failures.
    QString ErrorText() const { return errorText_; }
    // The note the dialog shows beside the account when its sign-in could not be
    // kept for the next time; empty otherwise.
    QString SignInNote() const;
    bool IsDone() const { return done_; }
    bool IsSignedIn() const { return signedIn_; }
    QString TemporaryFolder() const;
    QString UserName() const;
    void SetGroupPollInterval(int milliseconds) { groupPollInterval_ = milliseconds; }
    // No loopback address for the browser's return: the user pastes the code instead.
    void SetCallbackListenerEnabled(bool enabled) { callbackEnabled_ = enabled; }

    // RenderDelegate
    bool TestAbort() override;
    void SetProgress(double fraction) override;
    bool BeginRender(const QStringList& imageNames) override;
    void BeginImage(int index, const QString& imageName, const ParameterMap& parameters) override;
    std::shared_ptr<KLImageBuffer> LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                   KLRect& wholeImageRect, KLRect& filterRect) override;
    int GetMaximumOutputSize() override;
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                         QString& errors) override;
    void ReportErrors(const QString& errors) override;
    QString GetOutputPath(const QString& imageName) override;

signals:
    void signedIn(const QString& userName);
    // Each upload's answer: a photo id, or empty with the failure's message.
    void uploadAnswered(const QString& file, const QString& photoId, const QString& error);
    void runDone();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void requestFinished(int reqId, QtfResponse data, QtfError err, void* userData);
    void addToGroupDone();
    void getGroupListDone(QtfError& err, QtfResponse& data);
    void getPhotoSetListDone(QtfError& err, QtfResponse& data);
    void RequestGroupList();
    void Authenticate();
    void ChangeUser();
    void ProcessAndUpload();
    void cancelUpload();
    void uploadUpdateSlot(int percent);
    void launchGroupPage(QString link);
    void AddToOurGroup();
    void linkClicked(QString link);

private:
    void BuildForm();
    void StopRun();
    void UploadNextPhoto();
    void HandleUploadResponse(const QtfError& err, const QtfResponse& data);
    void HandleFrobResponse(const QtfError& err, const QtfResponse& data);
    void HandleTokenResponse(const QtfError& err, const QtfResponse& data);
    void HandleCheckTokenResponse(const QtfError& err, const QtfResponse& data);
    void HandlePhotosetResponse(const QtfError& err, const QtfResponse& data);
    void OrganizePhotoset(const QString& photoId);
    void RequestPhotosetList();
    void ShowPhotosets();
    QString KnownPhotosetId(const QString& title) const;
    void PhotosetStep();
    void GroupStep();
    void CountImageWithoutUpload();
    void CheckRunEnd();
    void MaybeDone();
    void EnterDoneState();
    void SetSignInNote(const QString& note);
    void RequestAccessToken(const QString& requestToken, const QString& verifier);
    void OnCallback(const QString& requestToken, const QString& verifier);
    bool OpenInBrowser(const QUrl& url);
    QString FreePath(const QString& baseName, const QString& suffix) const;
    QUrl WebPage(const QString& path) const;

    FlickrCredentials credentials_;
    QSettings settings_;
    FlickrTokenStore tokenStore_;
    QtFlickr* client_ = nullptr;
    OAuthCallbackListener* callback_ = nullptr;
    std::unique_ptr<QTemporaryDir> tempDir_;
    std::unique_ptr<RemovedOnTermination> tempDirOnTermination_; // also on a termination signal

    // The form.
    QLabel* userLabel_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QPushButton* changeButton_ = nullptr;
    QComboBox* photosetBox_ = nullptr;
    QCheckBox* publicBox_ = nullptr;
    QCheckBox* friendsBox_ = nullptr;
    QCheckBox* familyBox_ = nullptr;
    QCheckBox* groupBox_ = nullptr;
    QLabel* joinLabel_ = nullptr;
    QComboBox* sizeBox_ = nullptr;
    QLineEdit* tagEdit_ = nullptr;
    QCheckBox* autoTagBox_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* uploadButton_ = nullptr;
    QLabel* waitLabel_ = nullptr;
    QLabel* poolLink_ = nullptr;
    QLabel* doneLabel_ = nullptr;
    QLabel* photosLink_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;

    QList<int> imageIds_;
    int imagesRendered_ = 0;
    int uploadsAnswered_ = 0;
    int runImageCount_ = 0;

    int checkTokenId_ = 0;
    int getFrobId_ = -2;
    int getTokenId_ = -2;
    int uploadId_ = 0;
    int photosetCreateId_ = 0;
    int photosetAddPhotoId_ = 0;
    int groupAddId_ = 0;
    int photosetListId_ = 0;
    int groupListId_ = 0;

    QString requestToken_;
    QString requestSecret_;
    QtfToken signInToken_; // the account's sign-in for the dialog's life

    QList<QPair<QString, QString>> photosets_; // the user's sets: title, id
    bool photosetListKnown_ = false;           // a list has come
    bool photosetListPending_ = false;         // a list request is under way
    bool photosetListAskedInRun_ = false;
    QString runPhotoset_;                      // the name the run files into
    QString photosetId_;
    QQueue<PendingUpload> pendingUploads_;
    QString currentUploadPath_;
    QStringList photosetQueue_;
    QStringList groupQueue_;
    bool photosetRequestOpen_ = false;
    bool groupRequestOpen_ = false;
    bool abort_ = false;
    bool running_ = false;
    bool organizing_ = false;
    bool done_ = false;
    bool signedIn_ = false;
    bool callbackEnabled_ = true;
    QString errorText_;
    bool joinPageOpened_ = false;
    QString fixedTag_;
    int groupPollInterval_ = 2000;
};
