// The crash-report mail: a message of header lines and base64 attachments,
// sent over SMTP with libcurl. Where it goes is a set of settings that ship
// empty: without a mail host nothing is sent (and no report is offered).
// STARTTLS is required unless a setting relaxes it; certificates and host
// names are always verified.
#pragma once
#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <vector>

// Settings under HKLM "Software\Fernwold" (64-bit view).
struct CrashMailSettings {
    std::string host;           // "CrashMailHost"
    int port = 25;              // "CrashMailPort"
    std::string tls;            // "CrashMailTLS": "required" (also when empty), "optional" or "none"
    std::string supportAddress; // "CrashMailTo"
    std::string senderDomain;   // "CrashMailDomain": the part after the at sign of the sender address
    std::string caFile;         // "ReportCAFile": authorities to trust instead of the system's (tests)
    bool Usable() const { return !host.empty() && !supportAddress.empty() && !senderDomain.empty(); }
};
CrashMailSettings ReadCrashMailSettings();

class MailMessage;

// Fills the message of a crash report: to the support address, from the
// sender name (blanks become "_" in the address only), the files attached
// in order (a name ending in ".log" exactly goes out as ".txt").
void ComposeCrashReport(const std::vector<std::string>& files, const std::string& senderName,
                        const CrashMailSettings& settings, MailMessage& message);

// Standard base64 (RFC 4648 alphabet, "=" padding), without line breaks.
std::string Base64Encode(const unsigned char* bytes, size_t length);

class MailMessage {
public:
    MailMessage();
    ~MailMessage();
    MailMessage(const MailMessage&) = delete;
    MailMessage& operator=(const MailMessage&) = delete;

    void SetServer(const CrashMailSettings& settings) { m_Settings = settings; }
    void SetTo(const std::string& address);
    void SetFrom(const std::string& name, const std::string& address);
    void SetSubject(const std::string& subject);
    // A file that cannot be opened adds nothing; an empty name takes the
    // path's last part.
    void AddAttachment(const std::string& path, const std::string& name);
    // True when the server took the message.
    bool Send();

    // libcurl's read callback: the lines in order, as many bytes as fit.
    static size_t ReadLines(char* buffer, size_t size, size_t count, void* message);
    // The whole message as it goes on the wire before the SMTP framing.
    std::string Text();

private:
    struct Attachment {
        std::string name;
        std::vector<std::string> lines;  // at most 72 characters and CR LF each
    };
    void Build();

    CURL* m_pTransfer = nullptr;
    std::string m_strRecipient;
    std::string m_strSender;  // the From address: also the envelope sender
    std::vector<std::string> m_Lines;
    std::vector<Attachment> m_Attachments;
    size_t m_nNextLine = 0;
    size_t m_nLineOffset = 0;  // bytes of the next line already handed over
    bool m_bBuilt = false;
    CrashMailSettings m_Settings;
};
