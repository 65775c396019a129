#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "flickr/OAuthCallbackListener.h"
#include "flickr/QtFlickr.h"
#include "flickr/tests/FlickrTestSupport.h"
#include "platform/BoundedRead.h"

using namespace flickrtest;

namespace {

// Every test program gets its own configuration folder before anything reads it.
class ConfigEnvironment : public ::testing::Environment
{
public:
    // The test framework calls this once before the first test runs, so settings and the token
    // file are looked up in the temporary folder from the start.
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", dir->path().toLocal8Bit());
        // A value inherited from the shell could send the client to some other service.
        qunsetenv("VELOSTRA_FLICKR_BASE_URL");
        // Both names become part of the path of the default settings, so they have to be set
        // before a QSettings is made without arguments.
        QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
        QCoreApplication::setApplicationName(QStringLiteral("Velostra 4"));
    }
    // Held as a member so that the folder lasts as long as the environment, which is longer than
    // any test.
    std::unique_ptr<QTemporaryDir> dir;
};
// Registration happens while globals are initialised, before main() runs the tests. The framework
// takes ownership of the environment and deletes it, so it must not be deleted here.
const auto* const g_config = ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

// A port of 127.0.0.1 that refuses connections for as long as this lives: bound and
// never listening, so no other program can take it meanwhile (as it could a port
// that was closed again).
struct RefusingPort
{
    RefusingPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which lets the kernel pick a free one; getsockname() then tells which
        // it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int fd = -1;
    // Stays 0 if any step of the setup failed, so a test checks it before use.
    quint16 port = 0;
};

// A photo of this many bytes in the folder.
QString WritePhoto(const QTemporaryDir& dir, qint64 bytes)
{
    // The name is fixed, so a second call with the same folder overwrites the first photo. The
    // file is closed on return, and the caller sees its full size.
    const QString path = dir.filePath("p.jpg");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'p'));
    return path;
}

// One requestFinished signal as it arrived, kept so that a test can check the number of answers as
// well as their content.
struct Finished
{
    int id = 0;
    QtfResponse response;
    QtfError error;
    void* userData = nullptr;
};

class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Listen());
        // The service has to know the token before the client signs with it; first is the token,
        // second its secret.
        token = server.IssueAccessToken();
        client = std::make_unique<QtFlickr>(kKey, kSecret);
        client->SetEndpoints(FlickrEndpoints::FromBase(server.BaseUrl()));
        client->StoreToken({token.first, token.second});
        QObject::connect(client.get(), &QtFlickr::requestFinished, &receiver,
                         [this](int id, QtfResponse r, QtfError e, void* u) { finished.push_back({id, r, e, u}); });
    }

    // Waits for the one answer of a call, then a little more for a stray second one.
    const Finished& One(int id)
    {
        // The list has to be empty before the call is made, or an older answer would be taken for
        // this one. Tests that make several calls therefore clear it in between.
        EXPECT_TRUE(WaitFor([&] { return !finished.empty(); }));
        Spin(30);
        EXPECT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished.at(0).id, id);
        // The reference points into the list and is invalid after the next clear(). If no answer
        // came, at() throws and ends the test.
        return finished.at(0);
    }

    // Members are destroyed in reverse order: the receiver goes before the client, so a signal
    // sent while the client shuts down finds no lambda, and the service outlives them both.
    FakeFlickrServer server{ServerOptions()};
    QPair<QString, QString> token;
    std::unique_ptr<QtFlickr> client;
    QObject receiver;
    std::vector<Finished> finished;
};

} // namespace

// The signature of the widely published OAuth 1.0 example request.
TEST(OAuthSigning, MatchesThePublishedExample)
{
    const QList<QPair<QString, QString>> params{{"file", "vacation.jpg"},
                                                {"size", "original"},
                                                {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                                                {"oauth_token", "nnpp935s01sl7vtp"},
                                                {"oauth_signature_method", "HMAC-SHA1"},
                                                {"oauth_timestamp", "1191242096"},
                                                {"oauth_nonce", "kllo9940pd9333jh"},
                                                {"oauth_version", "1.0"}};
    // The URL carries a query of its own, yet the expected text has "file" just once: the query is
    // cut from the address, and the parameters come from the list alone.
    const QByteArray base = oauth::BaseString("GET", QUrl("http://photos.example.net/photos?file=x"), params);
    // Parameters are sorted by name, which moves "size" from second place to last. The joined list
    // is then encoded as a whole, so its "=" and "&" appear as %3D and %26.
    EXPECT_EQ(base, "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3D"
                    "dpf43f3p2l4k3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26"
                    "oauth_timestamp%3D1191242096%26oauth_token%3Dnnpp935s01sl7vtp%26oauth_version%3D1.0%26size%3Doriginal");
    // The two secrets are the consumer's and the token's, in that order. The 20 bytes of an
    // HMAC-SHA1 give 28 characters of Base64.
    EXPECT_EQ(oauth::Signature(base, "kd94hf93k423kf44", "pfsferu6ol9j7j98"), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    // Reserved characters and non-ASCII text are percent-encoded in UTF-8; the
    // default port is left out of the base URL, another kept.
    EXPECT_EQ(oauth::Encode(QString::fromUtf8("a b+c/ü~")), "a%20b%2Bc%2F%C3%BC~");
    // Scheme and host go to lower case, 443 is dropped as the default for https, and the query is
    // left out.
    EXPECT_EQ(oauth::NormalizedUrl(QUrl("HTTPS://Api.Example.com:443/a/b?x=1")), "https://api.example.com/a/b");
    EXPECT_EQ(oauth::NormalizedUrl(QUrl("http://127.0.0.1:8080/r")), "http://127.0.0.1:8080/r");
}

TEST(FlickrEndpointsTest, PlainHttpOnlyToTheLoopbackAddress)
{
    struct Case
    {
        const char* base;
        // True when FromBase() is to leave its error text empty.
        bool allowed;
    } cases[] = {{"https://api.example.com", true},
                 {"http://127.0.0.1:5000/", true},
                 {"http://localhost:5000/", false},
                 {"http://10.0.0.1/", false},
                 {"ftp://127.0.0.1/", false},
                 {"https://user:pw@example.com/", false},
                 {"not a url", false}};
    for (const Case& c : cases) {
        const FlickrEndpoints e = FlickrEndpoints::FromBase(QString::fromLatin1(c.base));
        EXPECT_EQ(e.error.isEmpty(), c.allowed) << c.base;
        // The error may be shown to a user, so it must not repeat the password in the address that
        // has one.
        EXPECT_FALSE(e.error.contains(QLatin1String("pw"))) << c.base;
    }
    // The slash at the end of the base is not doubled when the path is added.
    EXPECT_EQ(FlickrEndpoints::FromBase("http://127.0.0.1:5000/").upload.toString(),
              "http://127.0.0.1:5000/services/upload/");
    EXPECT_EQ(FlickrEndpoints::Service().rest.scheme(), "https");
}

TEST(ReplyParsing, WantedElementsInDocumentOrderNestedOnesToo)
{
    const QByteArray xml = "<?xml version=\"1.0\"?><rsp stat=\"ok\"><photosets>"
                           "<photoset id=\"1\" secret=\"s\"><title>Alps</title></photoset>"
                           "<photoset id=\"2\"><title> Sea </title><description>x</description></photoset>"
                           "</photosets></rsp>";
    QtfResponse r;
    // Each wanted element is paired with a comma-separated list of its wanted attributes. An
    // attribute the reply lacks, such as "missing", is left out of the result and is no error.
    ASSERT_EQ(ParseRestReply(xml, {{"photoset", "id,missing"}, {"title", ""}}, r).code, 0);
    // The four are photoset 1, "Alps", photoset 2 and "Sea"; the description was not asked for.
    ASSERT_EQ(r.elements.size(), 4);
    EXPECT_EQ(r.elements[0].name, "photoset");
    // The reply also has a "secret" attribute, which is dropped because it was not asked for.
    EXPECT_EQ(r.elements[0].attributes, (QMap<QString, QString>{{"id", "1"}}));
    EXPECT_EQ(r.elements[1].text, "Alps");
    EXPECT_EQ(r.elements[3].text, "Sea");
    // Two photosets match, and the first one in the document answers.
    EXPECT_EQ(r.Attribute("photoset", "id"), "1");

    struct Case
    {
        QByteArray body;
        // A refusal keeps the service's own number, 98 here. A reply cut short, one that is no rsp
        // element and one without a stat attribute all count as unreadable.
        int code;
    } cases[] = {{"<rsp stat=\"fail\"><err code=\"98\" msg=\"Invalid auth token\"/></rsp>", 98},
                 {"<rsp stat=\"ok\"><photoid>12</photoid>", QtfError::Unreadable},
                 {"<html>oops</html>", QtfError::Unreadable},
                 {"", QtfError::Unreadable},
                 {"<rsp><photoid>1</photoid></rsp>", QtfError::Unreadable}};
    for (const Case& c : cases) {
        // The response still holds the four elements from above on the first pass, so the check
        // for emptiness also proves that a failed parse clears what was there.
        const QtfError e = ParseRestReply(c.body, {{"photoid", ""}}, r);
        EXPECT_EQ(e.code, c.code) << c.body.constData();
        EXPECT_FALSE(e.message.isEmpty());
        EXPECT_TRUE(r.elements.isEmpty());
    }
}

TEST_F(ClientTest, EveryCallEndsInExactlyOneFinish)
{
    struct Case
    {
        const char* name;
        // Runs after the client has been put back to its defaults and before the call is made, so
        // it may change either side.
        std::function<void(FakeFlickrServer&, QtFlickr&)> arrange;
        const char* method;
        int code; // 0 success, >0 the service's code, <0 the client's
    } cases[] = {
        {"success", [](FakeFlickrServer&, QtFlickr&) {}, "flickr.auth.oauth.checkToken", 0},
        {"stat=fail", [](FakeFlickrServer& s, QtFlickr&) { s.FailMethod("flickr.photosets.getList"); },
         "flickr.photosets.getList", 1},
        {"unknown method", [](FakeFlickrServer&, QtFlickr&) {}, "flickr.nothing", 112},
        {"bad signature",
         [](FakeFlickrServer&, QtFlickr& c) { c.StoreToken({c.Token().token, QStringLiteral("wrong")}); },
         "flickr.auth.oauth.checkToken", 96},
        {"unreadable", [](FakeFlickrServer& s, QtFlickr&) { s.OverrideReply("flickr.photosets.getList", "<rsp"); },
         "flickr.photosets.getList", QtfError::Unreadable},
        {"too large",
         [](FakeFlickrServer& s, QtFlickr& c) {
             c.SetReplyLimit(1000);
             // The body is over 5000 bytes against a limit of 1000. It is well formed, so its size
             // is the sole reason to fail.
             s.OverrideReply("flickr.photosets.getList", "<rsp stat=\"ok\">" + QByteArray(5000, ' ') + "</rsp>");
         },
         "flickr.photosets.getList", QtfError::TooLarge},
        {"timeout",
         [](FakeFlickrServer& s, QtFlickr& c) {
             c.SetTransferTimeout(150);
             s.SilenceMethod("flickr.photosets.getList");
         },
         "flickr.photosets.getList", QtfError::Network},
        {"address refused",
         [](FakeFlickrServer&, QtFlickr& c) { c.SetEndpoints(FlickrEndpoints::FromBase("http://192.0.2.1/")); },
         "flickr.photosets.getList", QtfError::Address},
    };
    int userData = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished.clear();
        // Cases change these four settings, so each one starts by restoring them. What a case
        // arranges at the service is not undone here; keep that in mind when adding one for a
        // method that others already use.
        client->SetEndpoints(FlickrEndpoints::FromBase(server.BaseUrl()));
        client->StoreToken({token.first, token.second});
        client->SetReplyLimit(1 << 20);
        client->SetTransferTimeout(60000);
        c.arrange(server, *client);
        // The pointer is handed back untouched with the answer, whether the call succeeds or
        // fails.
        const int id = client->CallByGet({c.method, {}}, {{"perms", ""}}, &userData);
        EXPECT_GT(id, 0);
        const Finished& f = One(id);
        EXPECT_EQ(f.error.code, c.code) << qPrintable(f.error.message);
        EXPECT_EQ(f.userData, &userData);
        // Code and message have to agree: success has no message, and a failure has one.
        EXPECT_EQ(f.error.code == 0, f.error.message.isEmpty());
        if (c.code == 0) {
            EXPECT_EQ(f.response.Text("perms"), "write");
        }
    }
}

TEST_F(ClientTest, RefusedConnectionFailsWithoutTheTokenInItsMessage)
{
    const RefusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    client->SetEndpoints(FlickrEndpoints::FromBase(QStringLiteral("http://127.0.0.1:%1/").arg(refusing.port)));
    const Finished& f = One(client->CallByPost({"flickr.photosets.create", {{"title", "T"}}}, {}));
    EXPECT_EQ(f.error.code, QtfError::Network);
    EXPECT_FALSE(f.error.message.isEmpty());
    // The text of a network error can quote the request's URL, whose query carries the token.
    EXPECT_FALSE(f.error.message.contains(token.first)) << qPrintable(f.error.message);
    EXPECT_FALSE(f.error.message.contains(QLatin1String("oauth_"))) << qPrintable(f.error.message);
    // The query is cut from the "?" up to the next space, so the words after the address survive.
    EXPECT_EQ(oauth::RedactedMessage("Error transferring http://h/services/rest?oauth_token=abc&x=1 - server replied"),
              "Error transferring http://h/services/rest - server replied");
}

TEST_F(ClientTest, NothingArrivesOnceTheClientIsGone)
{
    server.SilenceMethod("flickr.photosets.getList");
    client->CallByGet({"flickr.photosets.getList", {}}, {});
    // Waiting for the service's log makes sure that the request has really left, so the client is
    // destroyed with one call on the wire and one failure still queued.
    ASSERT_TRUE(WaitFor([&] { return server.Log().size() == 1; })); // under way at the service
    client->UploadPhoto({"/nonexistent/photo.jpg", {}, {}}, {}); // would fail on the next turn
    client.reset();
    // The receiver is still alive here, so it is the client's end that has to cancel both answers.
    Spin(50);
    EXPECT_TRUE(finished.empty());
}

TEST_F(ClientTest, UploadStreamsTheFileAndReportsProgress)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.tif");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray chunk(1 << 20, 'x');
    // Three chunks of 1 MiB make 3145728 bytes, the size the service must report below.
    for (int i = 0; i < 3; ++i)
        file.write(chunk);
    // Closing writes out what is still buffered; the client opens the file by its path and must
    // find it complete.
    file.close();
    std::vector<int> progress;
    QObject::connect(client.get(), &QtFlickr::uploadProgress, &receiver, [&](int p) { progress.push_back(p); });

    const Finished& f = One(client->UploadPhoto({path, {}, {{"tags", "a \"b\""}, {"is_public", "1"}}}, {{"photoid", ""}}));
    EXPECT_EQ(f.error.code, 0) << qPrintable(f.error.message);
    EXPECT_EQ(f.response.Text("photoid"), "1001");
    ASSERT_EQ(server.UploadSizes().size(), 1);
    EXPECT_EQ(server.UploadSizes().at(0), 3 << 20);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Equal neighbours are allowed; a step backwards is not.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The service logs parameters sorted by name with the oauth values masked. The quotes in the
    // tag have to come through the form encoding unchanged.
    EXPECT_EQ(server.Log().at(0), "upload is_public=1 oauth_consumer_key=* oauth_signature=* oauth_token=* tags=a \"b\"");

    // A file that cannot be read fails on its own, after its id is handed out.
    finished.clear();
    const Finished& missing = One(client->UploadPhoto({dir.filePath("gone.jpg"), {}, {}}, {}));
    EXPECT_EQ(missing.error.code, QtfError::File);
}

TEST_F(ClientTest, SignInStepsRoundTripWithTheService)
{
    // "oob" takes the place of a callback address, so this sign-in needs no listener.
    const Finished& request = One(client->GetRequestToken("oob"));
    ASSERT_EQ(request.error.code, 0) << qPrintable(request.error.message);
    const QString rt = request.response.Text("oauth_token");
    const QString rs = request.response.Text("oauth_token_secret");
    ASSERT_FALSE(rt.isEmpty());
    const QUrl page = client->AuthorizationUrl(rt, "write");
    EXPECT_EQ(page.path(), "/services/oauth/authorize");

    // Before the page is visited the verifier is refused; a wrong secret too.
    finished.clear();
    // No one has visited the page for this request token, so the service must turn the made-up
    // verifier down.
    EXPECT_NE(One(client->GetAccessToken(rt, rs, "guess")).error.code, 0);
    EXPECT_TRUE(client->Token().token == token.first); // the account's token is kept meanwhile
}

TEST_F(ClientTest, UploadsEndOnceWhenRefusedSilentOrAnsweredInChunks)
{
    QTemporaryDir dir;
    const QString path = WritePhoto(dir, 300000);

    // Nothing listens.
    const RefusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    client->SetEndpoints(FlickrEndpoints::FromBase(QStringLiteral("http://127.0.0.1:%1/").arg(refusing.port)));
    // With the port held but not listening, the connection fails at once, and a failed upload
    // still has to give a single answer.
    EXPECT_EQ(One(client->UploadPhoto({path, {}, {}}, {})).error.code, QtfError::Network);

    // The service takes the photo and never answers.
    finished.clear();
    client->SetEndpoints(FlickrEndpoints::FromBase(server.BaseUrl()));
    // The short bound makes the silent case quick; it is raised again before the next part.
    client->SetTransferTimeout(150);
    server.SilenceMethod("upload");
    const Finished& silent = One(client->UploadPhoto({path, {}, {}}, {}));
    EXPECT_EQ(silent.error.code, QtfError::Network);
    EXPECT_TRUE(silent.error.message.contains("timed out")) << qPrintable(silent.error.message);

    // A reply in chunks, as a real web server may send it (with the usual silence
    // bound again: a busy machine may well pause for longer than the case above's).
    finished.clear();
    client->SetTransferTimeout(60000);
    QTcpServer chunky;
    ASSERT_TRUE(chunky.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&chunky, &QTcpServer::newConnection, &chunky, [&] {
        QTcpSocket* s = chunky.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &received] {
            received += s->readAll();
            // The request arrives in many pieces. The last form boundary ends in "--" and a line
            // end, which the photo's bytes, all "p", cannot imitate.
            if (!received.endsWith("--\r\n"))
                return;
            // Chunk sizes are hexadecimal: 11 is 17 bytes and 13 is 19. The first chunk ends
            // inside the tag "photoid", so the client has to join the chunks before it parses
            // them.
            s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "11\r\n<rsp stat=\"ok\"><p\r\n13\r\nhotoid>77</photoid>\r\n6\r\n</rsp>\r\n0\r\n\r\n");
        });
    });
    client->SetEndpoints(FlickrEndpoints::FromBase(QStringLiteral("http://127.0.0.1:%1/").arg(chunky.serverPort())));
    const Finished& chunked = One(client->UploadPhoto({path, {}, {{"tags", "x"}}}, {{"photoid", ""}}));
    EXPECT_EQ(chunked.error.code, 0) << qPrintable(chunked.error.message);
    EXPECT_EQ(chunked.response.Text("photoid"), "77");
    EXPECT_TRUE(received.startsWith("POST /services/upload/ HTTP/1.1\r\n"));
    // The upload states its length in advance and is not itself sent in chunks.
    EXPECT_TRUE(received.contains("Content-Length: "));
}

namespace {

// A service on 127.0.0.1 that takes one request whole and then answers only as the
// test sends the bytes, one piece at a time: a reply that trickles.
class TrickleServer : public QObject
{
public:
    TrickleServer()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this] {
                request += socket->readAll();
                const qsizetype end = request.indexOf("\r\n\r\n");
                // The header has not fully arrived; wait for more.
                if (end < 0)
                    return;
                const qsizetype length = request.indexOf("Content-Length: ");
                // "Content-Length: " is 16 characters long, and the number runs up to the next
                // carriage return. A request without that header, such as a GET, counts as having
                // no body.
                const qint64 body = length < 0 ? 0 : request.mid(length + 16, end).split('\r').value(0).toLongLong();
                // The 4 is the blank line that ends the header. Anything sent back before this
                // holds would answer a request still on its way.
                complete = request.size() >= end + 4 + body;
            });
        });
    }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }
    // Needs a connection, so wait for complete before calling it.
    void Send(const QByteArray& bytes) { socket->write(bytes); }

    QTcpServer server;
    // Becomes null if the socket is deleted.
    QPointer<QTcpSocket> socket;
    QByteArray request;
    bool complete = false;
};

} // namespace

TEST_F(ClientTest, ARequestEndsAtItsWholeDeadlineHoweverSteadilyItsReplyTrickles)
{
    // Calls have two minutes; an upload has them and the time its file takes at
    // 32 KiB/s (a 1 MiB file: 32 s more).
    QTemporaryDir dir;
    const QString photo = WritePhoto(dir, 1 << 20);
    struct Case
    {
        const char* name;
        bool upload;
        // The call's bound is 120000, which 119000 and 121000 enclose. The upload's is 120000 +
        // 32000 = 152000, enclosed by 150000 and 153000. The upload that succeeds at 150000 also
        // shows that the extra time for its file is really granted.
        qint64 lastByteAt; // milliseconds on the client's clock
        bool timedOut;
    } cases[] = {
        {"call within", false, 119000, false},
        {"call past", false, 121000, true},
        {"upload within", true, 150000, false},
        {"upload past", true, 153000, true},
    };
    const QByteArray body = "<rsp stat=\"ok\"><photoid>77</photoid></rsp>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finished.clear();
        TrickleServer trickle;
        qint64 now = 0;
        // The client asks this function for the time, so minutes pass without any waiting. Both
        // time and deadline start from 0 in each case.
        client->SetClock([&now] { return now; });
        client->SetEndpoints(FlickrEndpoints::FromBase(trickle.BaseUrl()));
        const int id = c.upload ? client->UploadPhoto({photo, {}, {}}, {{"photoid", ""}})
                                : client->CallByGet({"flickr.photosets.getList", {}}, {{"photoid", ""}});
        // The clock stands still until the service has the whole request, so sending the photo
        // uses up none of the allowance.
        ASSERT_TRUE(WaitFor([&] { return trickle.complete; }));
        trickle.Send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body.left(5));
        // The body has 42 bytes. The header takes the first 5 along, this loop sends 36 one at a
        // time, and the last is kept back for the moment under test.
        for (qsizetype i = 5; i + 1 < body.size(); ++i) {
            // In the first case, byte 21 of 42 goes out at 119000 * 21 / 42 = 59500, halfway to
            // the end.
            now = c.lastByteAt * i / body.size(); // a byte now and then, never a silence
            trickle.Send(body.mid(i, 1));
        }
        now = c.lastByteAt;
        trickle.Send(body.right(1));
        const Finished& f = One(id);
        if (c.timedOut) {
            EXPECT_EQ(f.error.code, QtfError::Network);
            // A request over its deadline is reported just like one that met with silence.
            EXPECT_TRUE(f.error.message.contains("timed out")) << qPrintable(f.error.message);
        } else {
            EXPECT_EQ(f.error.code, 0) << qPrintable(f.error.message);
            EXPECT_EQ(f.response.Text("photoid"), "77");
        }
    }
}

TEST_F(ClientTest, AnEndlessReplyEndsTooLargeHoldingNoMoreThanItsLimitAndOneBuffer)
{
    // The lists the dialog asks for at sign-in and an upload, each answered by a
    // chunked reply that never ends. The service gives up only far beyond anything a
    // bounded client takes, so that a client that never stops still ends the test.
    QTemporaryDir dir;
    const QString photo = WritePhoto(dir, 200000);
    constexpr qint64 kLimit = 1 << 20;
    constexpr qint64 kGivesUpAfter = qint64(256) << 20;
    constexpr qint64 kUploadHead = 64 * 1024; // an upload's reply head may take this beside its body
    qint64 peak = 0;
    // The observer is told how many bytes a read holds, and peak keeps the highest value.
    BoundedRead::SetObserver([&peak](qint64 held) { peak = std::max(peak, held); });
    const struct
    {
        const char* method;
        bool upload;
    } cases[] = {{"flickr.photosets.getList", false}, {"flickr.groups.pools.getGroups", false}, {"upload", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        finished.clear();
        peak = 0;
        // A new service per case starts its count of endless bytes afresh. It does not know the
        // fixture's token, so it has to issue one of its own.
        FakeFlickrServer service(ServerOptions());
        ASSERT_TRUE(service.Listen());
        const auto access = service.IssueAccessToken();
        client->SetEndpoints(FlickrEndpoints::FromBase(service.BaseUrl()));
        client->StoreToken({access.first, access.second});
        client->SetReplyLimit(kLimit);
        service.EndlessMethod(c.method, kGivesUpAfter);
        const int id = c.upload ? client->UploadPhoto({photo, {}, {}}, {{"photoid", ""}})
                                : client->CallByGet({c.method, {}}, {{"photoset", "id"}, {"group", "nsid"}});
        const Finished& f = One(id);
        EXPECT_EQ(f.error.code, QtfError::TooLarge) << qPrintable(f.error.message);
        EXPECT_EQ(f.error.message.toStdString(), std::string("The service's reply to ") + c.method + " was too large.");
        // Going past the limit is how the client learns that a reply is too large. It also proves
        // that the observer was called, without which the upper bound below would hold trivially.
        EXPECT_GT(peak, kLimit);
        // For the two lists this is 1048576 plus one device buffer and one byte; for the upload,
        // another 65536 for the head.
        EXPECT_LE(peak, kLimit + (c.upload ? kUploadHead : 0) + BoundedRead::kDeviceBuffer + 1);
        // The client went at its limit: the service sent no more than that and what
        // the two ends' socket buffers take.
        EXPECT_LT(service.EndlessBytesSent(), kLimit + (qint64(16) << 20));
        // The request must also be gone from the client's own books, not just reported as ended.
        EXPECT_EQ(client->PendingCount(), 0);
    }
    // The observer is shared by the whole program and refers to a local variable, so it must not
    // outlast this test.
    BoundedRead::SetObserver({});
}

TEST(OAuthCallbackListenerTest, ARequestLineThatNeverEndsIsDroppedAtItsLimit)
{
    // A local program that sends the listener bytes for ever and never a line end
    // (it gives up only far beyond anything a bounded listener takes).
    qint64 peak = 0;
    BoundedRead::SetObserver([&peak](qint64 held) { peak = std::max(peak, held); });
    OAuthCallbackListener listener;
    ASSERT_TRUE(listener.Listen());
    int verified = 0;
    QObject::connect(&listener, &OAuthCallbackListener::verified, &listener, [&] { ++verified; });
    QTcpSocket sender;
    // The listener chooses its own port, and the callback address is where to read it.
    sender.connectToHost(QHostAddress::LocalHost, QUrl(listener.CallbackUrl()).port());
    ASSERT_TRUE(sender.waitForConnected(10000));
    constexpr qint64 kGivesUpAfter = qint64(256) << 20;
    const QByteArray block(64 * 1024, 'a');
    qint64 sent = 0;
    // Adds blocks while less than one is waiting, so under 128 KiB is ever queued. This keeps the
    // count of bytes sent close to what has really left, and each bytesWritten signal tops the
    // queue up again.
    auto more = [&] {
        while (sender.state() == QAbstractSocket::ConnectedState && sender.bytesToWrite() < block.size() &&
               sent < kGivesUpAfter) {
            sender.write(block);
            sent += block.size();
        }
    };
    QObject::connect(&sender, &QTcpSocket::bytesWritten, &sender, more);
    sender.write("GET /?oauth_token=");
    // The first refill is made by hand; later ones follow from the signal.
    more();
    // Ends when the listener hangs up or when the sender has reached its own bound; the check of
    // the state below tells the two apart.
    EXPECT_TRUE(WaitFor([&] { return sender.state() == QAbstractSocket::UnconnectedState || sent >= kGivesUpAfter; }));
    BoundedRead::SetObserver({});
    EXPECT_EQ(sender.state(), QAbstractSocket::UnconnectedState) << "the listener closed the connection";
    // The request line may take 8192 bytes; one device buffer and one byte come on top.
    EXPECT_LE(peak, 8192 + BoundedRead::kDeviceBuffer + 1);
    // Bytes count as sent once they are handed to the socket, so this leaves room for what the
    // buffers at both ends swallow.
    EXPECT_LT(sent, qint64(16) << 20);
    // The line did begin like a real callback, but an unfinished one must not be reported as a
    // sign-in.
    EXPECT_EQ(verified, 0);
}
