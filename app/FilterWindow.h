#pragma once
// The editor's main window as the shell sees it: built without a parent, prepared
// once with InitializeUI, shown, and watched through mainWindowClosed and its
// cancelled flag. This window lists the host's images and offers OK (render them
// all with their parameters) and Cancel; the film controls, the preview and the
// settings library join it in VelostraDialog.
#include <QMainWindow>

class QCloseEvent;
class QLabel;
class QListWidget;

class FilterWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Applies the application's window flags and icon.
    explicit FilterWindow(QWidget* parent = nullptr);
    ~FilterWindow() override;

    // Builds the layout and title; the host's images are listed on the next turn of
    // the event loop.
    virtual void InitializeUI();

    // 1 after construction and after a rejecting close, 0 after OK.
    int cancelled = 1;

signals:
    // Emitted from the close event, while the window may still be visible.
    void mainWindowClosed();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OnOK();
    void OnCancel();
    // Lists the host's images and gives the ones that have no parameters yet the
    // current setting, so OK renders each with a complete parameter map.
    void RefreshImageList();

private:
    void ScheduleTestClose();

    QListWidget* imageList_ = nullptr;
    QLabel* status_ = nullptr;
};

class VelostraDialog : public FilterWindow
{
    Q_OBJECT

public:
    explicit VelostraDialog(QWidget* parent = nullptr);
};

// "Neutral (B&W)" when the current parameters' Filter Mode is black and white, else
// "Neutral": the factory setting a fresh window starts from.
QString NeutralSettingName();
