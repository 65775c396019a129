/*
 * Signs a user in to Flickr, renders the given images into a temporary folder of its own, uploads
 * them one at a time and files them in a photoset and a group pool. Requests are asynchronous: the
 * sender keeps the request's id, and requestFinished uses it to find the handler, which starts the
 * next step. ProcessAndUpload runs the render loop, whose callbacks queue the uploads. CheckRunEnd
 * goes over to organizing once imagesRendered_ and uploadsAnswered_ have both reached
 * runImageCount_, and MaybeDone ends the run when the photoset and group chains are through.
 */
#include "flickr/ToFlickrDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/BaseGraphicsApplication.h"
#include "filter/IGeneralFilter.h"
#include "flickr/OAuthCallbackListener.h"
#include "hostlink/IHostAdapter.h"
#include "platform/FileNames.h"
#include "platform/TerminationSignals.h"
#include "platform/prompt/Prompt.h"
#include "standalone/Renderer.h"

namespace {

// The static is built on first use, so a hook can be set before a dialog exists. The dialogs of
// the process share it, and OpenInBrowser turns to the desktop's browser while it is empty.
ToFlickrDialog::BrowserHook& Browser()
{
    static ToFlickrDialog::BrowserHook hook;
    return hook;
}

// Null when there is no filter instance or it has no adapter. LoadSourceImage and GetOutputPath
// then work as they do for a standalone host, from files.
IHostAdapter* Host()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetHostAdapter() : nullptr;
}

// A message put before a full stop of the text around it, without its own.
QString WithoutFullStop(QString message)
{
    // Takes off a whole run of stops: "Invalid key..." set into "Error from Flickr : %1." ends
    // with a single one.
    while (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message;
}

QString Link(const QUrl& url, const QString& text)
{
    // Both values go in with a single arg call. Chained calls could take a percent escape in the
    // URL, such as %2F, for the place marker %2 and put the text there. The escaping keeps quotes
    // and ampersands from breaking the markup.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped());
}

} // namespace

// The resource macro declares its function where it stands: outside any namespace.
static void InitFlickrResources()
{
    // Resources linked in from a static library are not registered by themselves; without this the
    // header pixmap in BuildForm would be empty.
    Q_INIT_RESOURCE(velostra_flickr_resources);
}

// An empty key or secret makes the constructor refuse to go on, while an empty group id merely
// leaves out the question about the user's groups (see RequestGroupList).
FlickrCredentials FlickrCredentials::FromBuild()
{
    return {BaseGraphicsApplication::GetFlickrApiKey(), BaseGraphicsApplication::GetFlickrSharedSecret(),
            BaseGraphicsApplication::GetFlickrGroupId()};
}

void ToFlickrDialog::SetBrowserHook(BrowserHook hook)
{
    Browser() = std::move(hook);
}

ToFlickrDialog::ToFlickrDialog(QWidget* parent, const QList<int>& imageIds)
    : ToFlickrDialog(parent, imageIds, FlickrCredentials::FromBuild())
{
}

// The prompts below come up before the form exists, so their outcome is not acted on at once: a
// zero timer queues it, and it runs from the event loop after BuildForm has made the widgets. A
// direct reject() would reach StopRun, which hides progress widgets that are not there yet.
ToFlickrDialog::ToFlickrDialog(QWidget* parent, const QList<int>& imageIds, const FlickrCredentials& credentials)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      RenderAndSaveToDiskDelegate(nullptr, QString(), QString()), credentials_(credentials), imageIds_(imageIds)
{
    InitFlickrResources();
    setObjectName(QStringLiteral("ToFlickrDialog"));
    setWindowTitle(BaseGraphicsApplication::GetProductName() + tr(": Upload to Flickr"));
    // The keys used through settings_ from here on are relative to this group, so it is opened
    // before the token store and BuildForm read from it.
    settings_.beginGroup(QStringLiteral("Flickr"));

    client_ = new QtFlickr(credentials_.apiKey, credentials_.sharedSecret, this);
    connect(client_, &QtFlickr::requestFinished, this, &ToFlickrDialog::requestFinished);
    callback_ = new OAuthCallbackListener(this);
    connect(callback_, &OAuthCallbackListener::verified, this, &ToFlickrDialog::OnCallback);

    // The rendered files live in a folder of the dialog's own, made exclusively with
    // a name nobody can guess, and removed with the dialog (also when a termination
    // signal, SIGTERM, SIGINT, SIGHUP or SIGQUIT, ends the program).
    tempDir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velostra-upload-XXXXXX"));
    // A folder that could not be made needs no removal. TemporaryFolder() is then empty, and
    // ProcessAndUpload refuses the run with a message.
    if (tempDir_->isValid())
        tempDirOnTermination_ = std::make_unique<RemovedOnTermination>(
            EncodeFileName(tempDir_->path()).toStdString(), RemovedOnTermination::Kind::FolderOfFiles);

    // Tested first, so that a sign-in kept from earlier is not tried without a key to sign the
    // requests with.
    if (credentials_.apiKey.isEmpty() || credentials_.sharedSecret.isEmpty()) {
        PromptCritical(parent, BaseGraphicsApplication::GetProductName() + tr(": Upload to Flickr"),
                       tr("This build of %1 has no Flickr API key, so it cannot upload to Flickr.")
                           .arg(BaseGraphicsApplication::GetProductName()));
        QTimer::singleShot(0, this, &ToFlickrDialog::reject);
    } else if (!tokenStore_.Read(&settings_).IsEmpty()) {
        QTimer::singleShot(0, this, &ToFlickrDialog::Authenticate);
    } else {
        const QMessageBox::StandardButton answer = PromptQuestion(
            parent, tr("Authorize for Flickr Access"),
            tr("You need to authorize this product on Flickr so it can upload your photos.\nPress OK to launch the "
               "authorization or Cancel to go back."),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
        if (answer == QMessageBox::Ok)
            QTimer::singleShot(0, this, &ToFlickrDialog::Authenticate);
        else
            QTimer::singleShot(0, this, &ToFlickrDialog::reject);
    }

    // Has to follow the making of client_: the links in the form are built by WebPage, which reads
    // the client's endpoints.
    BuildForm();
    connect(client_, &QtFlickr::uploadProgress, this, &ToFlickrDialog::uploadUpdateSlot);
}

// Expects a path that begins with a slash, and so takes the slashes off the end of the base:
// "/web/" and "/groups/1/" give "/web/groups/1/", and a bare "/" becomes empty instead of doubling
// the slash. Without a usable web address in the client's endpoints the service's own is taken.
QUrl ToFlickrDialog::WebPage(const QString& path) const
{
    QUrl url = client_->Endpoints().web;
    if (!url.isValid() || url.isEmpty())
        url = FlickrEndpoints::Service().web;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

// Fills the form from the values the destructor stored last time. Rows of a later stage are made
// here as well and hidden, so that the steps of a run have nothing more to do than show them.
void ToFlickrDialog::BuildForm()
{
    const QString product = BaseGraphicsApplication::GetProductName();
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(10);
    auto* header = new QLabel(this);
    header->setPixmap(QPixmap(QStringLiteral(":/Flickr-header.png")));
    header->setAlignment(Qt::AlignCenter);
    outer->addWidget(header);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(20);
    outer->addLayout(grid);
    auto label = [this](const QString& text, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter) {
        auto* l = new QLabel(text, this);
        l->setAlignment(align);
        return l;
    };

    // 0: Welcome
    grid->addWidget(label(tr("Welcome:")), 0, 0);
    auto* welcome = new QHBoxLayout;
    userLabel_ = new QLabel(tr("Hello      "), this);
    userLabel_->setObjectName(QStringLiteral("userLabel"));
    userLabel_->setTextFormat(Qt::PlainText); // the name comes from the service
    changeButton_ = new QPushButton(tr("Change"), this);
    changeButton_->setObjectName(QStringLiteral("changeButton"));
    // Qt makes the push buttons of a dialog auto-default; Enter with the focus on this one would
    // then throw away the sign-in.
    changeButton_->setAutoDefault(false);
    changeButton_->setDefault(false);
    connect(changeButton_, &QPushButton::clicked, this, &ToFlickrDialog::ChangeUser);
    welcome->addWidget(userLabel_);
    welcome->addSpacing(12);
    welcome->addWidget(changeButton_);
    welcome->addStretch();
    grid->addLayout(welcome, 0, 1);

    // 1: a note on the sign-in (no error: the upload goes on)
    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("signInNote"));
    noteLabel_->setTextFormat(Qt::PlainText);
    noteLabel_->setWordWrap(true);
    noteLabel_->hide();
    grid->addWidget(noteLabel_, 1, 1);

    // 2: Photoset
    grid->addWidget(label(tr("Photoset:")), 2, 0);
    photosetBox_ = new QComboBox(this);
    photosetBox_->setObjectName(QStringLiteral("photosetBox"));
    photosetBox_->setEditable(true);
    // Enter in the box must not add an entry: ShowPhotosets gives the items their photoset ids,
    // and a typed name has none until the set exists.
    photosetBox_->setInsertPolicy(QComboBox::NoInsert);
    photosetBox_->setEditText(settings_.value(QStringLiteral("Photoset")).toString());
    grid->addWidget(photosetBox_, 2, 1);

    // 3: Permission
    grid->addWidget(label(tr("Permission:"), Qt::AlignRight | Qt::AlignTop), 3, 0);
    auto* permission = new QVBoxLayout;
    auto* who = new QHBoxLayout;
    publicBox_ = new QCheckBox(tr("Public"), this);
    publicBox_->setObjectName(QStringLiteral("publicBox"));
    friendsBox_ = new QCheckBox(tr("Friends"), this);
    friendsBox_->setObjectName(QStringLiteral("friendsBox"));
    familyBox_ = new QCheckBox(tr("Family"), this);
    familyBox_->setObjectName(QStringLiteral("familyBox"));
    publicBox_->setChecked(settings_.value(QStringLiteral("Public"), true).toBool());
    friendsBox_->setChecked(settings_.value(QStringLiteral("Friends"), false).toBool());
    familyBox_->setChecked(settings_.value(QStringLiteral("Family"), false).toBool());
    who->addWidget(publicBox_);
    who->addSpacing(20);
    who->addWidget(friendsBox_);
    who->addSpacing(20);
    who->addWidget(familyBox_);
    who->addStretch();
    permission->addLayout(who);
    groupBox_ = new QCheckBox(tr("Add to %1 group pool").arg(product), this);
    groupBox_->setObjectName(QStringLiteral("groupBox"));
    groupBox_->setToolTip(tr("Add your photos to the %1 group pool").arg(product));
    groupBox_->setChecked(settings_.value(QStringLiteral("AddToOurGroup"), true).toBool());
    // The tick box and the join link below both stay hidden until getGroupListDone knows whether
    // the user is a member, and then shows one of the two.
    groupBox_->hide();
    permission->addWidget(groupBox_);
    joinLabel_ = new QLabel(tr("Share your pictures! ") +
                                Link(WebPage(QStringLiteral("/groups/%1/").arg(credentials_.groupId)), tr("Join our Group!")),
                            this);
    joinLabel_->setObjectName(QStringLiteral("joinLabel"));
    joinLabel_->setTextFormat(Qt::RichText);
    joinLabel_->hide();
    // Not left to the label to open, as the pool link further down is, because the click must also
    // start the polling for the new membership.
    connect(joinLabel_, &QLabel::linkActivated, this, &ToFlickrDialog::launchGroupPage);
    permission->addWidget(joinLabel_);
    grid->addLayout(permission, 3, 1);

    // 4: Size
    grid->addWidget(label(tr("Size:")), 4, 0);
    sizeBox_ = new QComboBox(this);
    sizeBox_->setObjectName(QStringLiteral("sizeBox"));
    // The data of the chosen item is what GetMaximumOutputSize returns to the render: the longest
    // side in pixels, or -1 for the original size.
    sizeBox_->addItem(tr("Original"), -1);
    sizeBox_->addItem(tr("Large (1600 pixels long)"), 1600);
    sizeBox_->addItem(tr("Medium (640 pixels long)"), 640);
    sizeBox_->addItem(tr("Small (320 pixels long)"), 320);
    // The stored index may come from an edited or damaged settings file: 7 becomes 3, the last
    // entry, and -1 becomes 0. Without a stored value it is 2, the medium size.
    sizeBox_->setCurrentIndex(std::clamp(settings_.value(QStringLiteral("resizeIndex"), 2).toInt(), 0, 3));
    sizeBox_->setSizePolicy(QSizePolicy::Maximum, sizeBox_->sizePolicy().verticalPolicy());
    grid->addWidget(sizeBox_, 4, 1);

    // 5: Tag
    grid->addWidget(label(tr("Tag:")), 5, 0);
    auto* tags = new QHBoxLayout;
    tagEdit_ = new QLineEdit(settings_.value(QStringLiteral("tags")).toString(), this);
    tagEdit_->setObjectName(QStringLiteral("tagEdit"));
    autoTagBox_ = new QCheckBox(tr("Auto"), this);
    autoTagBox_->setObjectName(QStringLiteral("autoTagBox"));
    autoTagBox_->setCheckable(true);
    autoTagBox_->setToolTip(tr("Tag your pictures with \"%1\"").arg(product));
    autoTagBox_->setChecked(settings_.value(QStringLiteral("AddOurTag"), true).toBool());
    tags->addWidget(tagEdit_);
    tags->addWidget(autoTagBox_);
    grid->addLayout(tags, 5, 1);

    // 6: buttons
    auto* buttons = new QHBoxLayout;
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setDefault(true);
    connect(cancelButton_, &QPushButton::clicked, this, &ToFlickrDialog::cancelUpload);
    uploadButton_ = new QPushButton(tr("Upload"), this);
    uploadButton_->setObjectName(QStringLiteral("uploadButton"));
    // Stays off until HandleCheckTokenResponse has had the sign-in confirmed.
    uploadButton_->setEnabled(false);
    connect(uploadButton_, &QPushButton::clicked, this, &ToFlickrDialog::ProcessAndUpload);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    buttons->addWidget(uploadButton_);
    grid->addLayout(buttons, 6, 1);

    // 7: while you wait
    waitLabel_ = label(tr("While you\n  wait..."));
    grid->addWidget(waitLabel_, 7, 0);
    poolLink_ = new QLabel(Link(WebPage(QStringLiteral("/groups/%1/pool/").arg(credentials_.groupId)),
                                tr("See what others are doing!")),
                           this);
    poolLink_->setObjectName(QStringLiteral("poolLink"));
    poolLink_->setTextFormat(Qt::RichText);
    poolLink_->setOpenExternalLinks(true);
    grid->addWidget(poolLink_, 7, 1);
    waitLabel_->hide();
    poolLink_->hide();

    // 8: all done
    doneLabel_ = label(tr("All done!"));
    grid->addWidget(doneLabel_, 8, 0);
    photosLink_ = new QLabel(Link(WebPage(QStringLiteral("/")), tr("Click here to see your pictures in Flickr!")), this);
    photosLink_->setObjectName(QStringLiteral("photosLink"));
    photosLink_->setTextFormat(Qt::RichText);
    connect(photosLink_, &QLabel::linkActivated, this, &ToFlickrDialog::linkClicked);
    grid->addWidget(photosLink_, 8, 1);
    doneLabel_->hide();
    photosLink_->hide();

    // 9: progress
    progressLabel_ = label(tr("Progress:"));
    grid->addWidget(progressLabel_, 9, 0);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    grid->addWidget(progressBar_, 9, 1);
    progressLabel_->hide();
    progressBar_->hide();

    // The dialog keeps to the size its layout asks for, so it grows and shrinks as rows are shown
    // and hidden during a run.
    outer->setSizeConstraint(QLayout::SetFixedSize);
}

// Stores the form's state whichever way the dialog was closed. Messages gathered in the run wait
// until here, after the settings are written, so that the prompt does not hold up the saving.
ToFlickrDialog::~ToFlickrDialog()
{
    // Nothing more arrives from the service once the dialog goes.
    delete client_;
    client_ = nullptr;
    settings_.setValue(QStringLiteral("Family"), familyBox_->isChecked());
    settings_.setValue(QStringLiteral("Friends"), friendsBox_->isChecked());
    settings_.setValue(QStringLiteral("Public"), publicBox_->isChecked());
    settings_.setValue(QStringLiteral("AddOurTag"), autoTagBox_->isChecked());
    settings_.setValue(QStringLiteral("AddToOurGroup"), groupBox_->isChecked());
    settings_.setValue(QStringLiteral("resizeIndex"), sizeBox_->currentIndex());
    settings_.setValue(QStringLiteral("Photoset"), photosetBox_->currentText());
    settings_.sync();
    if (!ErrorText().isEmpty())
        PromptInformation(this, BaseGraphicsApplication::GetProductName() + tr(": Upload Errors"), ErrorText());
}

// An empty result means that there is no folder to render into; building a path on it would lead
// to the root of the file system.
QString ToFlickrDialog::TemporaryFolder() const
{
    return tempDir_ && tempDir_->isValid() ? tempDir_->path() : QString();
}

QString ToFlickrDialog::UserName() const
{
    return settings_.value(QStringLiteral("username")).toString();
}

bool ToFlickrDialog::OpenInBrowser(const QUrl& url)
{
    if (Browser())
        return Browser()(url);
    return QDesktopServices::openUrl(url);
}

// --- closing ---------------------------------------------------------------------

void ToFlickrDialog::StopRun()
{
    progressLabel_->hide();
    progressBar_->hide();
    // The render loop learns of it through TestAbort. LoadSourceImage, UploadNextPhoto and
    // CheckRunEnd return at once while it is set, and SaveResultImage queues nothing.
    abort_ = true;
    photosetId_.clear();
    // With this id and the two photoset ids at zero, a late reply to one of those requests finds
    // no handler in requestFinished.
    uploadId_ = 0;
    photosetCreateId_ = 0;
    photosetAddPhotoId_ = 0;
    photosetQueue_.clear();
    imagesRendered_ = 0;
    uploadsAnswered_ = 0;
}

void ToFlickrDialog::reject()
{
    // Escape, Cancel and the close button all stop the run: no render or upload
    // goes on behind a closed dialog.
    if (!done_)
        StopRun();
    QDialog::reject();
}

void ToFlickrDialog::cancelUpload()
{
    reject();
}

void ToFlickrDialog::closeEvent(QCloseEvent* event)
{
    // reject() has already hidden the dialog and set its result, so the event is declined and the
    // default closing does not follow on top.
    reject();
    event->ignore();
}

// Closes with accept(), which does not pass through StopRun; the link is shown by EnterDoneState,
// when nothing is left to stop.
void ToFlickrDialog::linkClicked(QString link)
{
    OpenInBrowser(QUrl(link));
    accept();
}

// --- sign-in -----------------------------------------------------------------------

void ToFlickrDialog::ChangeUser()
{
    // The token has to go from the settings and from the store, since Authenticate hands the
    // settings to the store when it reads. A copy left in either could sign the old account in
    // again.
    settings_.remove(QStringLiteral("token"));
    settings_.remove(QStringLiteral("username"));
    tokenStore_.Remove();
    // Authenticate looks at this copy before it reads the store, so it must be empty for a new
    // sign-in to begin.
    signInToken_ = QtfToken();
    // Until the new sign-in completes nothing is sent in the old account's name.
    client_->ClearToken();
    signedIn_ = false;
    uploadButton_->setEnabled(false);
    Authenticate();
}

// Runs twice in a new sign-in. Without a token it asks for a request token and leaves the rest to
// HandleFrobResponse; HandleTokenResponse then queues it again, and with the access token in hand
// it asks the service to check it.
void ToFlickrDialog::Authenticate()
{
    // The sign-in this dialog made counts for its whole life, also when it could not
    // be kept on disk: it is never asked for again because the file failed.
    if (signInToken_.IsEmpty())
        signInToken_ = tokenStore_.Read(&settings_);
    const QtfToken token = signInToken_;
    if (token.IsEmpty()) {
        // "oob" is OAuth's out-of-band value: the service shows the user a code instead of sending
        // the browser back. It stays in use when the callback is switched off or the listener
        // cannot listen.
        QString callback = QStringLiteral("oob");
        if (callbackEnabled_ && callback_->Listen())
            callback = callback_->CallbackUrl();
        else
            callback_->Close();
        // Empties what an earlier attempt left, so that OnCallback, which refuses an empty token,
        // turns away a browser tab still open from that attempt.
        requestToken_.clear();
        requestSecret_.clear();
        getFrobId_ = client_->GetRequestToken(callback);
        return;
    }
    // Stored before the call, so that the check is made in this token's name.
    // HandleCheckTokenResponse reads the permission and, if no name is stored, the user name from
    // the reply.
    client_->StoreToken(token);
    checkTokenId_ = client_->CallByGet({QStringLiteral("flickr.auth.oauth.checkToken"), {}},
                                       {{QStringLiteral("perms"), QString()},
                                        {QStringLiteral("user"), QStringLiteral("username,fullname")}});
}

// Opens the authorization page and then gets the verifier in one of two ways. With the listener
// running, the method ends and OnCallback carries on; otherwise the user pastes the code into a
// prompt and the access token is requested from here.
void ToFlickrDialog::HandleFrobResponse(const QtfError& err, const QtfResponse& data)
{
    if (err.code != 0) {
        callback_->Close();
        // The row of spaces makes the line long, and the message box wide with it.
        PromptCritical(this, tr("Error in Flickr Upload"),
                       tr("There has been an error connecting to the Flickr servers.") + QString(66, QLatin1Char(' ')) +
                           tr("Error from Flickr : %1.\n Please try again and contact support if the problem persists.\n")
                               .arg(WithoutFullStop(err.message)));
        reject();
        return;
    }
    requestToken_ = data.Text(QStringLiteral("oauth_token"));
    requestSecret_ = data.Text(QStringLiteral("oauth_token_secret"));
    // The id and the listener's state are noted before the browser opens. The id is compared again
    // after the browser call and after the prompt, since "Change" may start another sign-in while
    // either is under way, and this one's code must not be used with the newer token.
    const int frobId = getFrobId_;
    const bool viaCallback = callback_->IsListening();
    OpenInBrowser(client_->AuthorizationUrl(requestToken_, QStringLiteral("write")));
    if (viaCallback)
        return; // the browser comes back to the loopback address with the verifier
    if (getFrobId_ != frobId)
        return; // a newer sign-in began meanwhile
    // No way back from the browser: the user confirms, pasting the page's code.
    QString verifier;
    if (!Prompt().GetText(this, QString(),
                          tr("Press Ok button when you have completed authorization through web browser") +
                              tr("\nand enter the code the page shows:"),
                          verifier) ||
        getFrobId_ != frobId)
        return; // Idle: "Change" starts over
    // The trim drops blanks and line ends copied along with the code.
    RequestAccessToken(requestToken_, verifier.trimmed());
}

void ToFlickrDialog::OnCallback(const QString& requestToken, const QString& verifier)
{
    // Only the latest request token counts.
    if (requestToken.isEmpty() || requestToken != requestToken_)
        return;
    RequestAccessToken(requestToken, verifier);
}

void ToFlickrDialog::RequestAccessToken(const QString& requestToken, const QString& verifier)
{
    getTokenId_ = client_->GetAccessToken(requestToken, requestSecret_, verifier);
    // A request token is good for one exchange, so a second callback with it is refused by
    // OnCallback. It is cleared last because HandleFrobResponse passes requestToken_ itself by
    // reference: clearing it earlier would empty the argument as well.
    requestToken_.clear();
}

// Takes the access token that ends the browser part. It goes to the client for signing, to
// signInToken_ for the life of the dialog and to the store for the next one.
void ToFlickrDialog::HandleTokenResponse(const QtfError& err, const QtfResponse& data)
{
    if (err.code != 0) {
        PromptCritical(this, tr("Error in Flickr Upload"),
                       tr("There has been an error authenticating to the Flickr servers.") + QString(67, QLatin1Char(' ')) +
                           tr("Error from Flickr : %1.\n Please try again and contact support if the problem persists.\n")
                               .arg(WithoutFullStop(err.message)));
        reject();
        return;
    }
    const QtfToken token{data.Text(QStringLiteral("oauth_token")), data.Text(QStringLiteral("oauth_token_secret"))};
    const QString user = data.Text(QStringLiteral("username"));
    client_->StoreToken(token);
    signInToken_ = token;
    settings_.setValue(QStringLiteral("username"), user);
    settings_.sync();
    // A failed write does not stop the sign-in, since signInToken_ still holds it; the user just
    // gets a note. A write that works clears an older note.
    SetSignInNote(tokenStore_.Write(token) ? QString() : tr("The Flickr sign-in could not be kept for the next time."));
    userLabel_->setText(user);
    // Goes round through Authenticate, so that a new token passes the same check as a stored one
    // before Upload is enabled.
    QTimer::singleShot(0, this, &ToFlickrDialog::Authenticate);
}

void ToFlickrDialog::SetSignInNote(const QString& note)
{
    noteLabel_->setText(note);
    noteLabel_->setVisible(!note.isEmpty());
}

QString ToFlickrDialog::SignInNote() const
{
    return noteLabel_->text();
}

// The last step of a sign-in, for a stored token as for a new one. Success enables Upload and asks
// for the photosets and groups; a failure offers to sign in again.
void ToFlickrDialog::HandleCheckTokenResponse(const QtfError& err, const QtfResponse& data)
{
    QString failure;
    if (err.code != 0)
        failure = err.message;
    else if (!data.Text(QStringLiteral("perms")).contains(QLatin1String("write")))
        failure = tr("Not authorized to write.");
    if (!failure.isEmpty()) {
        PromptMessage box;
        box.icon = PromptIcon::Information;
        box.parent = this;
        box.title = QCoreApplication::applicationName();
        box.text = tr("Failed to authenticate with Flickr.\n\n Message From Flickr: %1\nDo you want to try again?").arg(failure);
        box.buttons = QMessageBox::Yes | QMessageBox::No;
        // Yes leads to ChangeUser and not to Authenticate, which would find the refused token
        // again and fail the same way.
        if (Prompt().Message(box) == QMessageBox::Yes)
            QTimer::singleShot(0, this, &ToFlickrDialog::ChangeUser);
        else
            QTimer::singleShot(0, this, &ToFlickrDialog::reject);
        return;
    }
    client_->StoreToken(signInToken_);
    QString user = settings_.value(QStringLiteral("username")).toString();
    // The name is missing from the settings when the token was stored without one; the reply then
    // supplies it.
    if (user.isEmpty()) {
        user = data.Attribute(QStringLiteral("user"), QStringLiteral("username"));
        settings_.setValue(QStringLiteral("username"), user);
    }
    userLabel_->setText(user);
    signedIn_ = true;
    // Not while the render loop is working, where a click could do nothing but be turned away by
    // ProcessAndUpload.
    uploadButton_->setEnabled(!running_);
    if (!running_)
        uploadButton_->setDefault(true);
    RequestPhotosetList();
    RequestGroupList();
    emit signedIn(user);
}

// --- photosets and the group pool ----------------------------------------------------

void ToFlickrDialog::RequestPhotosetList()
{
    // The list replaces whatever an earlier sign-in put there.
    photosetListId_ = client_->CallByGet({QStringLiteral("flickr.photosets.getList"), {}},
                                         {{QStringLiteral("photoset"), QStringLiteral("id")},
                                          {QStringLiteral("title"), QString()}});
    // While this is set OrganizePhotoset holds back, since creating a set now could double one
    // that the list is about to name.
    photosetListPending_ = true;
}

void ToFlickrDialog::getPhotoSetListDone(QtfError& err, QtfResponse& data)
{
    photosetListPending_ = false;
    if (err.code == 0) {
        QStringList titles;
        QStringList ids;
        // Titles and ids come as separate elements and are matched by position, so both lists have
        // to be turned round alike. Sets A and B in the reply become B and A in photosets_.
        for (const QtfElement& e : data.elements) {
            if (e.name == QLatin1String("title"))
                titles.prepend(e.text);
            else if (e.name == QLatin1String("photoset"))
                ids.prepend(e.attributes.value(QStringLiteral("id")));
        }
        photosets_.clear();
        // Unequal counts mean that some title has no id or some id no title, and pairing by
        // position would then file photos in the wrong set. The list is left empty instead.
        if (titles.size() == ids.size())
            for (int i = 0; i < titles.size(); ++i)
                photosets_.append({titles[i], ids[i]});
        photosetListKnown_ = true;
        ShowPhotosets();
    } else if (photosetListAskedInRun_ && !abort_) {
        // The run asked for the list to file its photos and could not have it.
        errorText_ += tr("Failed to read your photosets. %1\n").arg(err.message);
    }
    // A run that waits for the list to file its photos goes on.
    if (organizing_ && !done_) {
        // An empty photo id means "go on with the queue". After a first failure this may ask for
        // the list once more; after a second one the set is created without it.
        OrganizePhotoset(QString());
        MaybeDone();
    }
}

void ToFlickrDialog::ShowPhotosets()
{
    // The entries are the choices; the name in the box stays the user's (typed, or
    // the one stored last time).
    const QString name = photosetBox_->currentText();
    // Clearing the box empties its edit line too, which is why the name was read before.
    photosetBox_->clear();
    for (const auto& [title, id] : photosets_)
        photosetBox_->addItem(title, id);
    // A name that is not in the list gives -1, no selection; changing the selection also changes
    // the text, so the name is put back after it.
    photosetBox_->setCurrentIndex(photosetBox_->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    photosetBox_->setEditText(name);
}

// An exact, case-sensitive match; an empty result means unknown. Of several sets with one title
// the first in photosets_ wins, which is the last one the service listed.
QString ToFlickrDialog::KnownPhotosetId(const QString& title) const
{
    for (const auto& [known, id] : photosets_)
        if (known == title)
            return id;
    return {};
}

// Called after a sign-in, and again by timer while the user may be joining the group in the
// browser.
void ToFlickrDialog::RequestGroupList()
{
    if (credentials_.groupId.isEmpty())
        return; // no group of ours to offer
    groupListId_ = client_->CallByGet({QStringLiteral("flickr.groups.pools.getGroups"), {}},
                                      {{QStringLiteral("group"), QStringLiteral("nsid")}});
}

void ToFlickrDialog::getGroupListDone(QtfError& err, QtfResponse& data)
{
    if (err.code != 0)
        return;
    bool member = false;
    // The group's nsid in the user's list makes them a member. Finding it also ends the polling,
    // because joinPageOpened_ is cleared.
    for (const QtfElement& e : data.elements)
        if (e.name == QLatin1String("group") && e.attributes.value(QStringLiteral("nsid")) == credentials_.groupId) {
            member = true;
            joinPageOpened_ = false;
        }
    groupBox_->setVisible(member);
    joinLabel_->setVisible(!member);
    // The page was opened and the membership is not there yet: ask again after the interval.
    if (joinPageOpened_)
        QTimer::singleShot(groupPollInterval_, this, &ToFlickrDialog::RequestGroupList);
}

void ToFlickrDialog::launchGroupPage(QString link)
{
    OpenInBrowser(QUrl(link));
    // Without this flag a single answer, most likely from before the user has joined, would be the
    // last one.
    joinPageOpened_ = true;
    QTimer::singleShot(groupPollInterval_, this, &ToFlickrDialog::RequestGroupList);
}

// Works in two ways. With a photo id it just queues the photo, during the uploads; with an empty
// one it sends the next request of the chain, once CheckRunEnd has begun the organizing. One
// request is out at a time, and PhotosetStep calls back here after its reply. An empty
// runPhotoset_ means that the user wants no set, so nothing is queued.
void ToFlickrDialog::OrganizePhotoset(const QString& photoId)
{
    if (runPhotoset_.isEmpty())
        return;
    if (!photoId.isEmpty()) {
        photosetQueue_.append(photoId);
        return;
    }
    if (photosetQueue_.isEmpty())
        return;
    // Both empty means that this run has not settled its set yet; from then on photosetCreateId_
    // is non-zero, and the lookup is not repeated.
    if (photosetId_.isEmpty() && photosetCreateId_ == 0) {
        // The set is looked up as the first photo is filed, in the user's sets as the
        // service listed them: an answer still to come is waited for (its reply goes
        // on from here), a list that failed is asked for once more in the run.
        if (photosetListPending_)
            return;
        if (!photosetListKnown_ && !photosetListAskedInRun_) {
            photosetListAskedInRun_ = true;
            RequestPhotosetList();
            return;
        }
        const QString existing = KnownPhotosetId(runPhotoset_);
        if (existing.isEmpty()) {
            // A photoset cannot be made empty, so the first photo goes in as its primary one and
            // needs no addPhoto of its own.
            const QString primary = photosetQueue_.takeFirst();
            photosetCreateId_ = client_->CallByPost(
                {QStringLiteral("flickr.photosets.create"),
                 {{QStringLiteral("title"), runPhotoset_}, {QStringLiteral("primary_photo_id"), primary}}},
                {{QStringLiteral("photoset"), QStringLiteral("id")}});
            photosetRequestOpen_ = true;
            return;
        }
        // Marks the lookup as settled without a create request. No reply can match -1, as
        // requestFinished drops ids that are not positive.
        photosetCreateId_ = -1;
        photosetId_ = existing;
    }
    // Holds for an existing set at once, and for a new one when its id has come. A non-zero
    // photosetAddPhotoId_ means that an addition is under way or was the last one.
    if (!photosetId_.isEmpty() && photosetAddPhotoId_ == 0) {
        const QString photo = photosetQueue_.takeFirst();
        photosetAddPhotoId_ = client_->CallByPost(
            {QStringLiteral("flickr.photosets.addPhoto"),
             {{QStringLiteral("photoset_id"), photosetId_}, {QStringLiteral("photo_id"), photo}}},
            {});
        photosetRequestOpen_ = true;
    }
}

// Runs before PhotosetStep, which needs either the new id to file the next photo under or an empty
// queue to end the chain.
void ToFlickrDialog::HandlePhotosetResponse(const QtfError& err, const QtfResponse& data)
{
    if (err.code != 0) {
        // Title and message go in with one arg call, so that a "%2" typed into the title is not
        // replaced by the message.
        errorText_ += tr("Error creating %1 Photoset. %2\n").arg(runPhotoset_, err.message);
        // Without a set the waiting photos cannot be filed. MaybeDone waits for an empty queue, so
        // leaving them in it would keep the run from ending.
        photosetQueue_.clear();
        return;
    }
    const QString id = data.Attribute(QStringLiteral("photoset"), QStringLiteral("id"));
    if (id.isEmpty()) {
        photosetQueue_.clear();
        return;
    }
    // The key to the rest of the chain: OrganizePhotoset adds the remaining photos under this id.
    photosetId_ = id;
    // A later run into the same name files into this set instead of making another.
    if (KnownPhotosetId(runPhotoset_).isEmpty()) {
        photosets_.append({runPhotoset_, id});
        ShowPhotosets();
    }
}

// Closes one request of the photoset chain, be it the creation or an addition. The open flag falls
// first and OrganizePhotoset raises it again if it sends another, so MaybeDone sees the state
// after both.
void ToFlickrDialog::PhotosetStep()
{
    photosetRequestOpen_ = false;
    progressBar_->setValue(progressBar_->value() + 1);
    if (!photosetQueue_.isEmpty()) {
        // Frees the slot, as OrganizePhotoset sends no addition while this id is set.
        photosetAddPhotoId_ = 0;
        OrganizePhotoset(QString());
    }
    MaybeDone();
}

// Sends one photo to the pool; GroupStep calls it again after the reply. This chain runs beside
// the photoset one, with a queue and an open flag of its own.
void ToFlickrDialog::AddToOurGroup()
{
    if (groupQueue_.isEmpty())
        return;
    const QString photo = groupQueue_.takeFirst();
    groupAddId_ = client_->CallByPost({QStringLiteral("flickr.groups.pools.add"),
                                       {{QStringLiteral("photo_id"), photo}, {QStringLiteral("group_id"), credentials_.groupId}}},
                                      {});
    groupRequestOpen_ = true;
}

// The next photo is sent before MaybeDone looks, so that the raised flag keeps the run open
// between two photos.
void ToFlickrDialog::GroupStep()
{
    groupRequestOpen_ = false;
    progressBar_->setValue(progressBar_->value() + 1);
    AddToOurGroup();
    MaybeDone();
}

void ToFlickrDialog::addToGroupDone()
{
    GroupStep();
}

void ToFlickrDialog::MaybeDone()
{
    // Done once nothing waits and no request of either chain is still under way; a
    // stopped run never is (a late reply of it comes to nothing).
    if (organizing_ && !done_ && !abort_ && photosetQueue_.isEmpty() && groupQueue_.isEmpty() && !photosetRequestOpen_ &&
        !groupRequestOpen_)
        EnterDoneState();
}

// --- the run -------------------------------------------------------------------------

void ToFlickrDialog::ProcessAndUpload()
{
    // A second click during the render loop would start a run inside the run, and without a
    // confirmed sign-in there is no account to upload to.
    if (running_ || !signedIn_)
        return;
    errorText_.clear();
    imagesRendered_ = 0;
    uploadsAnswered_ = 0;
    abort_ = false;
    done_ = false;
    organizing_ = false;
    uploadId_ = 0;
    photosetCreateId_ = 0;
    photosetAddPhotoId_ = 0;
    photosetRequestOpen_ = groupRequestOpen_ = false;
    photosetId_.clear();
    photosetQueue_.clear();
    groupQueue_.clear();
    // A run after an earlier one's Done state: "Close" is "Cancel" again.
    if (cancelButton_->text() != tr("Cancel")) {
        // Undoes what EnterDoneState did to the button. Both steps are needed: with the old
        // connection left in place, one click would accept the dialog and cancel the run.
        disconnect(cancelButton_, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancelButton_, &QPushButton::clicked, this, &ToFlickrDialog::cancelUpload);
        cancelButton_->setText(tr("Cancel"));
    }
    doneLabel_->hide();
    photosLink_->hide();
    waitLabel_->show();
    poolLink_->show();
    // The run's set is the name in the box now; whether it exists is looked up when
    // the first photo is filed, by when the list of sets has come.
    runPhotoset_ = photosetBox_->currentText().trimmed();
    photosetBox_->setEditText(runPhotoset_);
    photosetListAskedInRun_ = false;
    // EnterDoneState gives back "Change" but not this button; it comes on again with the next
    // confirmed sign-in.
    uploadButton_->setEnabled(false);
    changeButton_->setEnabled(false);
    cancelButton_->setDefault(true);
    // The render delegate's output folder. It has to be set before the loop starts and is tested
    // below, so that nothing is rendered without a folder.
    outputFolder = TemporaryFolder();
    runImageCount_ = int(imageIds_.size());

    if (outputFolder.isEmpty()) {
        errorText_ += tr("No private temporary folder could be made for the upload.\n");
        StopRun();
        changeButton_->setEnabled(true);
        return;
    }
    // Covers the render loop alone, not the uploads that may still be going on after it. Meanwhile
    // CountImageWithoutUpload leaves the check for the end of the run to the last line here.
    running_ = true;
    Renderer renderer;
    renderer.RenderFiles(this, imageIds_);
    running_ = false;
    // StopRun has set the counters to zero, so going on would count the images of a cancelled run
    // as finished.
    if (abort_)
        return;
    // Images the loop never reached (no host, or it stopped early) send nothing.
    if (imagesRendered_ < runImageCount_) {
        // BeginRender shows the bar and gives it its range. It also resets the counters, and so
        // must come before the images are counted below.
        if (progressBar_->isHidden())
            BeginRender(QStringList());
        // With 5 images and 3 reached, two calls bring the counter to 5. running_ is off by now,
        // so each call looks for the end of the run itself; once one has found it, the CheckRunEnd
        // below returns on organizing_.
        while (imagesRendered_ < runImageCount_)
            CountImageWithoutUpload();
    }
    CheckRunEnd();
}

bool ToFlickrDialog::TestAbort()
{
    return abort_;
}

// Called by the uploads, by the image counters and with a fraction of the step under way. An image
// is worth 200 points, 100 for its rendering and 100 for its upload: with 3 images the bar runs to
// 600, and 2 rendered, 1 answered and half of the next step give 350. While organizing, the bar
// counts requests instead, so the call is ignored.
void ToFlickrDialog::SetProgress(double fraction)
{
    if (organizing_ || done_)
        return;
    const int value = (imagesRendered_ + uploadsAnswered_) * 100 + int(std::clamp(fraction, 0.0, 1.0) * 100.0);
    progressBar_->setValue(std::min(value, progressBar_->maximum()));
}

// Starts both counters and the bar from zero. The range of 200 for an image goes with the sum in
// SetProgress, and the two must be changed together.
bool ToFlickrDialog::BeginRender(const QStringList& imageNames)
{
    imagesRendered_ = 0;
    uploadsAnswered_ = 0;
    runImageCount_ = int(imageIds_.size());
    progressLabel_->show();
    progressBar_->show();
    progressBar_->setFormat(tr("Uploading : %p%"));
    progressBar_->reset();
    progressBar_->setRange(0, runImageCount_ * 200);
    progressBar_->setValue(0);
    return RenderAndSaveToDiskDelegate::BeginRender(imageNames);
}

void ToFlickrDialog::BeginImage(int index, const QString& imageName, const ParameterMap& parameters)
{
    RenderAndSaveToDiskDelegate::BeginImage(index, imageName, parameters);
    // In quotes, so that a product name of several words stays one tag, as Flickr parts tags at
    // blanks.
    fixedTag_ = QStringLiteral("\"%1\"").arg(BaseGraphicsApplication::GetProductName());
}

// Standalone, or without a host, the base class reads the image from its file; inside a host the
// pixels and the three rectangles come from the adapter. An empty pointer tells the caller that
// there is nothing to render.
std::shared_ptr<KLImageBuffer> ToFlickrDialog::LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                               KLRect& wholeImageRect, KLRect& filterRect)
{
    if (abort_)
        return {}; // a stopped run reads no further image
    IHostAdapter* host = Host();
    std::shared_ptr<KLImageBuffer> source;
    if (!host || host->IsStandalone()) {
        source = RenderAndSaveToDiskDelegate::LoadSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
    } else {
        // The layout and the image rectangle are needed first, because the buffer is made from
        // them before the host fills it.
        layout = host->GetImageFormat({});
        imageRect = host->GetImageRect();
        wholeImageRect = host->GetWholeImageRect();
        filterRect = host->GetFilterRect();
        try {
            source = std::make_shared<KLImageBuffer>(imageRect, host->GetBytesPerChannel(), layout.totalChannels);
            host->GetInputImage(*source);
        } catch (const std::bad_alloc&) {
            errors += tr("Unable to load '%1': Ran out of memory.\n").arg(currentFile);
            // The buffer may exist already when the host runs out of memory while filling it, and
            // a half-filled image must not be rendered.
            source.reset();
        }
    }
    // An image that cannot be read sends nothing, and counts as done.
    if (!source)
        CountImageWithoutUpload();
    return source;
}

int ToFlickrDialog::GetMaximumOutputSize()
{
    return sizeBox_->currentData().toInt();
}

// Numbers from 2 until the name is free: "a.jpg", then "a2.jpg", "a3.jpg". Files waiting for their
// upload still lie in the folder, so images of the same name from different folders do not
// overwrite each other. currentFile is left out even if it does not exist.
QString ToFlickrDialog::FreePath(const QString& baseName, const QString& suffix) const
{
    const QString folder = TemporaryFolder();
    const QString base = baseName.isEmpty() ? QStringLiteral("image") : baseName;
    QString path = folder + QLatin1Char('/') + base + suffix;
    for (int n = 2; QFileInfo::exists(path) || path == currentFile; ++n)
        path = folder + QLatin1Char('/') + base + QString::number(n) + suffix;
    return path;
}

// Cuts at the first dot, not the last: "IMG.1.tif" has the base "IMG" and the suffix ".1.tif", so
// a second one becomes "IMG2.1.tif". In a host the suffix is ".jpg" whatever the name. A name that
// begins with a dot has an empty base, for which FreePath puts "image".
QString ToFlickrDialog::GetOutputPath(const QString& imageName)
{
    const QString fileName = QFileInfo(imageName).fileName();
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? fileName : fileName.left(dot);
    IHostAdapter* host = Host();
    if (host && !host->IsStandalone())
        return FreePath(base, QStringLiteral(".jpg"));
    return FreePath(base, dot < 0 ? QString() : fileName.mid(dot));
}

void ToFlickrDialog::SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                                     QString& errors)
{
    // Text from earlier images may be in errors already, so a failure of this one shows by the
    // growth, not by the text being there.
    const qsizetype errorsBefore = errors.size();
    // Cleared so that a save that ends before choosing a path is not taken for a success with the
    // path of the image before.
    outputPath.clear();
    RenderAndSaveToDiskDelegate::SaveResultImage(result, renderResult, errors);
    // The file itself is looked for as well, so that a save that reported nothing but left no file
    // is not queued.
    const bool saved = !abort_ && renderResult.IsDone() && errors.size() == errorsBefore && !outputPath.isEmpty() &&
                       QFileInfo(outputPath).isFile();
    if (!saved) {
        // Nothing of a failed image is sent, and nothing of another is deleted.
        if (!outputPath.isEmpty() && outputPath.startsWith(TemporaryFolder() + QLatin1Char('/')))
            QFile::remove(outputPath);
        // After a stop the counters are back at zero and must stay there.
        if (!abort_)
            CountImageWithoutUpload();
        return;
    }
    PendingUpload upload;
    upload.file = outputPath;
    // Tags and permissions are read as each image is saved, so a change in the form during the run
    // holds for the images after it. The photoset name, by contrast, is fixed when the run starts.
    QString tags = tagEdit_->text();
    if (autoTagBox_->isChecked())
        tags += QLatin1Char(' ') + fixedTag_;
    upload.args.insert(QStringLiteral("tags"), tags);
    upload.args.insert(QStringLiteral("is_public"), publicBox_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    upload.args.insert(QStringLiteral("is_family"), familyBox_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    upload.args.insert(QStringLiteral("is_friend"), friendsBox_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // Queued first and then offered for sending: it goes out now if no upload is under way,
    // otherwise HandleUploadResponse takes it up later.
    pendingUploads_.enqueue(upload);
    UploadNextPhoto();
    ++imagesRendered_;
    SetProgress(0);
}

// Raises both counters, so that the image takes up its full 200 points on the bar and CheckRunEnd
// does not wait for a reply that cannot come.
void ToFlickrDialog::CountImageWithoutUpload()
{
    ++imagesRendered_;
    ++uploadsAnswered_;
    SetProgress(0);
    if (!running_)
        CheckRunEnd();
}

void ToFlickrDialog::ReportErrors(const QString& errors)
{
    // The render loop's load and save failures join the run's other failures, all
    // shown in the one box when the dialog closes.
    errorText_ += errors;
    // Ends the text with a line break, so that the next message begins on a line of its own.
    if (!errorText_.isEmpty() && !errorText_.endsWith(QLatin1Char('\n')))
        errorText_ += QLatin1Char('\n');
}

// One upload at a time: a non-zero uploadId_ means that one is out. It may be called at any
// moment, since it does nothing when the queue is empty or the run has stopped.
void ToFlickrDialog::UploadNextPhoto()
{
    if (pendingUploads_.isEmpty() || uploadId_ != 0 || abort_)
        return;
    const PendingUpload next = pendingUploads_.dequeue();
    currentUploadPath_ = next.file;
    uploadId_ = client_->UploadPhoto({next.file, next.description, next.args}, {{QStringLiteral("photoid"), QString()}});
}

void ToFlickrDialog::uploadUpdateSlot(int percent)
{
    // From percent to the fraction SetProgress takes: 45 becomes 0.45 and adds 45 points.
    SetProgress(percent / 100.0);
}

// Settles one upload, failed or not. The photo id is queued for the set and the pool, the file is
// removed to free its space, and the next upload starts. A failure is noted in errorText_ and the
// run goes on.
void ToFlickrDialog::HandleUploadResponse(const QtfError& err, const QtfResponse& data)
{
    const QString fileName = QFileInfo(currentUploadPath_).fileName();
    QString photoId;
    if (err.code != 0) {
        errorText_ += tr("Failed to upload photo %1. %2\n").arg(fileName, err.message);
    } else {
        photoId = data.Text(QStringLiteral("photoid"));
        if (!photoId.isEmpty()) {
            // The box may be ticked from the stored settings while it is hidden, so being hidden
            // has to be tested too; otherwise photos would be sent to a pool the user does not
            // belong to.
            if (!groupBox_->isHidden() && groupBox_->isChecked())
                groupQueue_.append(photoId);
            OrganizePhotoset(photoId);
        } else {
            errorText_ += tr("Failed to upload photo %1. %2\n").arg(fileName, tr("The reply carried no photo id."));
        }
    }
    ++uploadsAnswered_;
    SetProgress(0);
    QFile::remove(currentUploadPath_);
    // Must be zero before UploadNextPhoto, which otherwise sees an upload under way and sends
    // nothing.
    uploadId_ = 0;
    // Copied because the member is cleared before the signal goes out and set again by the next
    // upload.
    const QString answered = currentUploadPath_;
    currentUploadPath_.clear();
    emit uploadAnswered(answered, photoId, err.code != 0 ? err.message : QString());
    // Before CheckRunEnd, so that an image still waiting is under way by the time the end is
    // looked for.
    UploadNextPhoto();
    CheckRunEnd();
}

// Called after the render loop, after an answered upload and after an image without one, as either
// side may finish last. It acts once in a run, when the images are all rendered and answered and
// nothing is queued or out.
void ToFlickrDialog::CheckRunEnd()
{
    if (abort_ || organizing_ || done_ || imagesRendered_ < runImageCount_ || uploadsAnswered_ < runImageCount_ ||
        uploadId_ != 0 || !pendingUploads_.isEmpty())
        return;
    // Set before the chains start: it shuts this method for the rest of the run, stops SetProgress
    // from moving the bar and lets MaybeDone work.
    organizing_ = true;
    // No photo arrived, or neither a set nor the pool was wanted.
    if (photosetQueue_.isEmpty() && groupQueue_.isEmpty()) {
        EnterDoneState();
        return;
    }
    progressBar_->setFormat(tr("Organizing %p%"));
    // Taken before the chains remove their first photos. Three photos for a set and the pool give
    // 6: one creation and two additions, or three additions to an existing set, and three for the
    // pool.
    progressBar_->setRange(0, int(photosetQueue_.size() + groupQueue_.size()));
    progressBar_->setValue(0);
    OrganizePhotoset(QString());
    AddToOurGroup();
    // Both chains may have nothing to send here, and then no reply would come to end the run.
    MaybeDone();
}

// done_ comes first: from here on reject() no longer stops a run, and the other checks for the end
// return early.
void ToFlickrDialog::EnterDoneState()
{
    done_ = true;
    progressBar_->setFormat(tr("Done"));
    // Filled outright, since a chain that failed and dropped its photos leaves the bar short.
    progressBar_->setValue(progressBar_->maximum());
    cancelButton_->setText(tr("Close"));
    // The button changes from stopping the run to accepting the dialog; ProcessAndUpload changes
    // it back for another run.
    disconnect(cancelButton_, &QPushButton::clicked, this, &ToFlickrDialog::cancelUpload);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::accept);
    doneLabel_->show();
    photosLink_->show();
    changeButton_->setEnabled(true);
    activateWindow();
    raise();
    emit runDone();
}

void ToFlickrDialog::requestFinished(int reqId, QtfResponse data, QtfError err, void* userData)
{
    (void)userData;
    // Zero stands for "no request" in the stored ids and -1 for a set found without creating it,
    // so neither may be compared with them.
    if (reqId <= 0)
        return;
    if (reqId == uploadId_) {
        HandleUploadResponse(err, data);
    } else if (reqId == photosetCreateId_) {
        // The order counts: PhotosetStep goes on with the id that the handler stores, or stops at
        // the queue it emptied.
        HandlePhotosetResponse(err, data);
        PhotosetStep();
    } else if (reqId == photosetAddPhotoId_) {
        PhotosetStep();
    } else if (reqId == getFrobId_) {
        HandleFrobResponse(err, data);
    } else if (reqId == getTokenId_) {
        HandleTokenResponse(err, data);
    } else if (reqId == checkTokenId_) {
        HandleCheckTokenResponse(err, data);
    } else if (reqId == photosetListId_) {
        getPhotoSetListDone(err, data);
    } else if (reqId == groupListId_) {
        getGroupListDone(err, data);
    } else if (reqId == groupAddId_) {
        GroupStep();
    }
}
