// The crash-report mail: base64, the message's lines, the read callback at
// any buffer size, and the transfer to a loopback mail server with STARTTLS.
#include "D3DApplication/CrashMail.h"

#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the crash-report mail from the inside out: first the encoder on its own, then the
// composed text, then the same text drained through the read callback, and last real transfers to
// a mail server running in the test process. ComposeCrashReport fills a MailMessage from files on
// disk, and Text() supplies the expected bytes that the callback and the server's copy are
// compared with. The fixtures share one scratch folder per test, which holds the attachments and,
// for transfers, the certificate that both server and client load.
TEST(Base64, StandardAlphabetAndPadding)
{
    struct Case {
        std::string in, out;
    };
    // The inputs run through every remainder modulo three: "f" leaves one byte, so two characters
    // and "==" follow. FB FF BF splits into 62, 63, 62, 63, which reaches the last two letters of
    // the alphabet, "+/+/". That input needs its explicit length of 4, since its last byte is
    // zero.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out) << c.in;
}

class CrashMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests apart when they run at the same time in
        // separate processes.
        m_dir = fs::temp_directory_path() /
                ("crashmail-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_dir / name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is handed to ComposeCrashReport.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    CrashMailSettings Settings() const
    {
        CrashMailSettings settings;
        settings.host = "127.0.0.1";
        settings.supportAddress = "support@maker.test";
        settings.senderDomain = "users.test";
        return settings;
    }

    fs::path m_dir;
};

TEST_F(CrashMail, MessageLinesByNumberOfAttachments)
{
    const std::string log = Write("Tarnhollow.log", std::string(54, 'a'));   // one base64 line of 72
    const std::string dump = Write("minidump.dmp", std::string(55, 'b'));    // 72 and 4 characters
    // The blank in the player's name stays in the display name but becomes an underscore in the
    // address.
    const std::string headers = "To: <support@maker.test>\r\n"
                                "From: Tarn Player <Tarn_Player@users.test>\r\n"
                                "Subject: Crash report data\r\n";
    const std::string line54 = "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh\r\n";
    const std::string line55 = "YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJi\r\nYg==\r\n";
    // The encoded lines already end in CRLF, so the two more added here leave two empty lines
    // after each attachment.
    auto part = [](const std::string& name, const std::string& lines) {
        return "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n" +
               "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=\"" + name +
               "\"\r\n\r\n" + lines + "\r\n\r\n";
    };
    const std::string boundary = "==cd42448edf10bca4640bc7d6365e1961==";
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    // The multipart form depends on the files that could be opened, not on those listed: a log
    // plus a missing dump gives the same text as the log alone, without any boundary.
    const Case cases[] = {
        {{}, headers},
        {{m_dir / "missing.dmp"}, headers},  // a file that cannot be opened adds nothing
        {{log}, headers + part("Tarnhollow.txt", line54)},
        {{log, m_dir / "missing.dmp"}, headers + part("Tarnhollow.txt", line54)},
        {{log, dump},
         headers + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n" + "--" + boundary +
             "\r\n" + part("Tarnhollow.txt", line54) + "--" + boundary + "\r\n" + part("minidump.dmp", line55) +
             "--" + boundary + "--\r\n"},
    };
    for (const Case& c : cases) {
        MailMessage message;
        ComposeCrashReport(c.files, "Tarn Player", Settings(), message);
        EXPECT_EQ(message.Text(), c.expected) << c.files.size() << " files";
    }
}

TEST_F(CrashMail, AttachmentNamesKeepAllButALowerCaseLogEnding)
{
    struct Case {
        const char* file;
        const char* sent;
    };
    // Only a final ".log" in lower case turns into ".txt". The near misses are another case,
    // ".log" in the middle, no dot at all, and a longer ending.
    const Case cases[] = {
        {"Player.log", "Player.txt"}, {"Player.LOG", "Player.LOG"}, {"minidump.dmp", "minidump.dmp"},
        {"a.log.bak", "a.log.bak"},   {"log", "log"},               {"x.logs", "x.logs"},
    };
    for (const Case& c : cases) {
        MailMessage message;
        ComposeCrashReport({Write(c.file, "x")}, "P", Settings(), message);
        // Searching with both quotes makes the whole name match, so "x.logs" could not pass as
        // part of a longer name.
        EXPECT_NE(message.Text().find(std::string("filename=\"") + c.sent + "\""), std::string::npos) << c.file;
    }
}

TEST_F(CrashMail, TheReadCallbackGivesTheSameBytesAtAnyBufferSize)
{
    const std::string file = Write("Long name with blanks and more text so the part header is long.log",
                                   std::string(300, 'z'));
    MailMessage reference;
    // Naming the file twice gives two attachments and so brings the boundaries into the text too.
    ComposeCrashReport({file, file}, "Some One", Settings(), reference);
    const std::string expected = reference.Text();
    // One byte splits every CRLF, seven bytes break lines at shifting places, and 65536 has room
    // for the whole message.
    for (size_t size : {size_t(1), size_t(7), size_t(65536)}) {
        MailMessage message;
        // Reading uses a message up, so each size composes a new one from the same input.
        ComposeCrashReport({file, file}, "Some One", Settings(), message);
        std::string wire;
        std::vector<char> buffer(size);
        size_t n;
        while ((n = MailMessage::ReadLines(buffer.data(), 1, size, &message)) > 0) {
            ASSERT_LE(n, size);
            wire.append(buffer.data(), n);
        }
        EXPECT_EQ(wire, expected) << "buffer " << size;
        EXPECT_EQ(MailMessage::ReadLines(buffer.data(), 0, size, &message), 0u);
    }
}

class CrashMailTransfer : public CrashMail {
protected:
    void SetUp() override
    {
        // The base class must run first, because it creates the folder the certificate is written
        // to.
        CrashMail::SetUp();
        ASSERT_TRUE(loopback::MakeCertificate(m_dir, "mail", "localhost"));
    }
    CrashMailSettings ServerSettings(const loopback::SmtpServer& server) const
    {
        CrashMailSettings settings = Settings();
        // The certificate is made out to "localhost", so the numeric address from Settings() is
        // replaced by that name.
        settings.host = "localhost";
        settings.port = server.Port();
        settings.caFile = (m_dir / "mail.crt").string();
        return settings;
    }
};

TEST_F(CrashMailTransfer, TheMailArrivesOverStartTls)
{
    loopback::SmtpServer server;
    ASSERT_TRUE(server.Start((m_dir / "mail.crt").string(), (m_dir / "mail.key").string()));
    // A leading dot has a meaning of its own in SMTP; base64 has no dot, so the received data can
    // be compared with the composed text unchanged.
    const std::string log = Write("Player.log", "line one\r\n.starts with a dot\r\n");
    const std::string dump = Write("minidump.dmp", std::string("\0\1\2\3", 4));
    MailMessage message;
    ComposeCrashReport({log, dump}, "Tarn Player", ServerSettings(server), message);
    // The expected text comes from a second message, so the comparison does not depend on what
    // Send() leaves in the first.
    MailMessage copy;
    ComposeCrashReport({log, dump}, "Tarn Player", ServerSettings(server), copy);
    EXPECT_TRUE(message.Send());
    ASSERT_TRUE(server.WaitForMails(1));
    const loopback::Mail mail = server.Mails()[0];
    EXPECT_TRUE(mail.tls);
    EXPECT_EQ(mail.from, "Tarn_Player@users.test");
    EXPECT_EQ(mail.to, std::vector<std::string>{"support@maker.test"});
    EXPECT_EQ(mail.data, copy.Text());
}

TEST_F(CrashMailTransfer, NothingGoesOutWithoutAHostOrWithoutRequiredTls)
{
    loopback::SmtpServer plain;  // offers no STARTTLS
    ASSERT_TRUE(plain.Start());
    struct Case {
        const char* label;
        std::string host;
        std::string tls;
        bool arrives;
    };
    // An empty TLS setting must behave like "required"; only "none" lets the mail through to this
    // server.
    const Case cases[] = {
        {"no host", "", "", false},
        {"TLS required (default)", "localhost", "", false},
        {"TLS required", "localhost", "required", false},
        {"TLS relaxed", "localhost", "none", true},
    };
    size_t arrived = 0;
    // Both counts are running totals, as one server serves all cases. The case without a host
    // opens no session, so the other three wait for sessions 1, 2 and 3, while the mail count
    // stays 0 until the last case.
    int sessions = 0;
    for (const Case& c : cases) {
        CrashMailSettings settings = ServerSettings(plain);
        settings.host = c.host;
        settings.tls = c.tls;
        MailMessage message;
        ComposeCrashReport({Write("Player.log", "text")}, "P", settings, message);
        EXPECT_EQ(message.Send(), c.arrives) << c.label;
        if (!c.host.empty()) {
            EXPECT_TRUE(plain.WaitForSessions(++sessions)) << c.label;
        }
        arrived += c.arrives ? 1 : 0;
        EXPECT_EQ(plain.Mails().size(), arrived) << c.label;
    }
}

TEST_F(CrashMailTransfer, AServerWithAnotherNamesCertificateGetsNothing)
{
    ASSERT_TRUE(loopback::MakeCertificate(m_dir, "other", "elsewhere.invalid", false));
    loopback::SmtpServer server;
    ASSERT_TRUE(server.Start((m_dir / "other.crt").string(), (m_dir / "other.key").string()));
    CrashMailSettings settings = ServerSettings(server);
    // The client is given the server's own certificate as its CA file, so that the name
    // "elsewhere.invalid", which differs from the host "localhost", is what the refusal turns on.
    settings.caFile = (m_dir / "other.crt").string();
    MailMessage message;
    ComposeCrashReport({Write("Player.log", "text")}, "P", settings, message);
    EXPECT_FALSE(message.Send());
    EXPECT_TRUE(server.Mails().empty());
}

}  // namespace
