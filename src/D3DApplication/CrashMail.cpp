/*
 * Builds a crash report as a list of text lines and feeds them to libcurl as an SMTP upload. The
 * setters append header lines at once, while attachments are encoded and kept apart until Build
 * puts them behind the headers. Build runs on the first read, from ReadLines or Text, so
 * recipients, sender, subject and files must be set before that. The read position is not rewound,
 * so one message object serves one Send.
 */
#include "CrashMail.h"

#include "Utils/SysUtils.h"

#include <crt.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Base64 has no "-", so a delimiter line, which starts with "--", cannot turn up inside an
// attachment's data.
const char kBoundary[] = "==cd42448edf10bca4640bc7d6365e1961==";

// The last part of a path, after "\" or "/".
std::string LastPart(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CrashMailSettings ReadCrashMailSettings()
{
    CrashMailSettings settings;
    settings.host = ReadMakerSetting("CrashMailHost");
    const std::string port = ReadMakerSetting("CrashMailPort");
    // Five digits at most keep atoi from overflowing. "70000" passes here but fails the range test
    // below, and like 0 it leaves the default of 25.
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
        const int value = std::atoi(port.c_str());
        if (value > 0 && value < 65536)
            settings.port = value;
    }
    settings.tls = ReadMakerSetting("CrashMailTLS");
    settings.supportAddress = ReadMakerSetting("CrashMailTo");
    settings.senderDomain = ReadMakerSetting("CrashMailDomain");
    settings.caFile = ReadMakerSetting("ReportCAFile");
    return settings;
}

void ComposeCrashReport(const std::vector<std::string>& files, const std::string& senderName,
                        const CrashMailSettings& settings, MailMessage& message)
{
    std::string sender = senderName;
    std::replace(sender.begin(), sender.end(), ' ', '_');
    sender += "@" + settings.senderDomain;
    message.SetServer(settings);
    message.SetTo(settings.supportAddress);
    message.SetFrom(senderName, sender);
    message.SetSubject("Crash report data");
    for (const std::string& path : files) {
        std::string name = LastPart(path);
        // Only the attached name changes; the file is still read from its own path. The last dot
        // decides, so "a.log" becomes "a.txt" while "a.log.gz" stays.
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0)
            name.replace(dot, std::string::npos, ".txt");
        message.AddAttachment(path, name);
    }
}

std::string Base64Encode(const unsigned char* bytes, size_t length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    // Writing i + 2 < length instead of subtracting from the unsigned length keeps lengths 0 and 1
    // from wrapping.
    for (; i + 2 < length; i += 3) {
        const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The single byte 0x4D gives the indexes 19 and 16, hence
    // "TQ==". With two bytes the third character carries data and one "=" follows.
    if (i < length) {
        const unsigned v = bytes[i] << 16 | (i + 1 < length ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

MailMessage::MailMessage() = default;

// Send frees the handle itself; this covers a Send that was left by an exception.
MailMessage::~MailMessage()
{
    if (m_pTransfer)
        curl_easy_cleanup(m_pTransfer);
}

// The address serves twice, in the header line and as the envelope recipient. A second call would
// add another header line but replace the envelope recipient.
void MailMessage::SetTo(const std::string& address)
{
    m_strRecipient = address;
    m_Lines.push_back("To: <" + address + ">\r\n");
}

void MailMessage::SetFrom(const std::string& name, const std::string& address)
{
    m_strSender = address;
    m_Lines.push_back("From: " + name + " <" + address + ">\r\n");
}

void MailMessage::SetSubject(const std::string& subject)
{
    m_Lines.push_back("Subject: " + subject + "\r\n");
}

void MailMessage::AddAttachment(const std::string& path, const std::string& name)
{
    FILE* file = w32_fopen(path.c_str(), "rb");
    if (!file)
        return;
    std::string bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        // An empty file, or a failed ftell with its -1, still gives an attachment, just one
        // without data lines.
        if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            // The second resize cuts the buffer to what was really read.
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        }
    }
    std::fclose(file);
    Attachment attachment;
    attachment.name = name.empty() ? LastPart(path) : name;
    const std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // 72 characters hold 54 bytes and stay under MIME's limit of 76 for a line. A file of 100
    // bytes encodes to 136 characters, cut into lines of 72 and 64.
    for (size_t i = 0; i < text.size(); i += 72)
        attachment.lines.push_back(text.substr(i, 72) + "\r\n");
    m_Attachments.push_back(std::move(attachment));
}

// Appends the body to the header lines, so it must run once; both callers test m_bBuilt first. Two
// or more attachments become a multipart body with delimiters. A single one needs none: its
// content headers simply continue the message's own header block.
void MailMessage::Build()
{
    m_bBuilt = true;
    const size_t n = m_Attachments.size();
    if (n >= 2) {
        m_Lines.push_back(std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n");
        m_Lines.push_back("\r\n");  // ends the header block
    }
    for (const Attachment& a : m_Attachments) {
        if (n > 1)
            m_Lines.push_back(std::string("--") + kBoundary + "\r\n");
        m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + a.name + "\"\r\n");
        m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
        // The second line break is the blank line between these headers and the data.
        m_Lines.push_back("Content-Disposition: attachment; filename=\"" + a.name + "\"\r\n\r\n");
        m_Lines.insert(m_Lines.end(), a.lines.begin(), a.lines.end());
        m_Lines.push_back("\r\n\r\n");
    }
    if (n >= 2)
        m_Lines.push_back(std::string("--") + kBoundary + "--\r\n");
}

size_t MailMessage::ReadLines(char* buffer, size_t size, size_t count, void* data)
{
    auto* message = static_cast<MailMessage*>(data);
    if (size == 0 || count == 0)
        return 0;
    if (!message->m_bBuilt)
        message->Build();
    // Returning 0 tells libcurl that the message is complete. For that reason no stored line may
    // be empty, and each one here ends in CR LF.
    if (message->m_nNextLine >= message->m_Lines.size())
        return 0;
    // At most what the buffer holds; the rest of a long line goes out with
    // the next call.
    const std::string& line = message->m_Lines[message->m_nNextLine];
    // Hands over one line or a piece of it per call. With a 50-byte buffer, a 74-byte line goes
    // out as 50 bytes and then 24.
    const size_t length = std::min(line.size() - message->m_nLineOffset, size * count);
    std::memcpy(buffer, line.data() + message->m_nLineOffset, length);
    message->m_nLineOffset += length;
    if (message->m_nLineOffset == line.size()) {
        ++message->m_nNextLine;
        message->m_nLineOffset = 0;
    }
    return length;
}

// Leaves the read position alone, so it may be called before Send, but it fixes the contents: a
// header set afterwards would land behind the body.
std::string MailMessage::Text()
{
    if (!m_bBuilt)
        Build();
    std::string text;
    for (const std::string& line : m_Lines)
        text += line;
    return text;
}

bool MailMessage::Send()
{
    if (m_Settings.host.empty())
        return false;
    if (!m_pTransfer)
        m_pTransfer = curl_easy_init();
    if (!m_pTransfer)
        return false;
    std::string host = m_Settings.host;
    // An IPv6 literal contains colons and needs brackets, or the port could not be told apart from
    // it.
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    const std::string url = "smtp://" + host + ":" + std::to_string(m_Settings.port);
    curl_easy_setopt(m_pTransfer, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(m_pTransfer, CURLOPT_NOSIGNAL, 1L);
    // Without a sender the recipient's address stands in as the envelope sender. libcurl copies
    // this string, so the temporary may end with the statement.
    curl_easy_setopt(m_pTransfer, CURLOPT_MAIL_FROM, (m_strSender.empty() ? m_strRecipient : m_strSender).c_str());
    curl_slist* recipients = curl_slist_append(nullptr, m_strRecipient.c_str());
    // Unlike strings, the list is not copied and has to live until the transfer is over.
    curl_easy_setopt(m_pTransfer, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(m_pTransfer, CURLOPT_READFUNCTION, ReadLines);
    curl_easy_setopt(m_pTransfer, CURLOPT_READDATA, this);
    // Makes the SMTP transfer send a mail whose text comes from the read callback.
    curl_easy_setopt(m_pTransfer, CURLOPT_UPLOAD, 1L);
    // An empty or unknown word ends in the strictest choice, so a misspelt setting fails to
    // connect without TLS instead of sending in clear text. "optional" goes on unencrypted if the
    // server offers no TLS.
    const long tls = m_Settings.tls == "none"       ? CURLUSESSL_NONE
                     : m_Settings.tls == "optional" ? CURLUSESSL_TRY
                                                    : CURLUSESSL_ALL;
    curl_easy_setopt(m_pTransfer, CURLOPT_USE_SSL, tls);
    curl_easy_setopt(m_pTransfer, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_pTransfer, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_Settings.caFile.empty())
        curl_easy_setopt(m_pTransfer, CURLOPT_CAINFO, m_Settings.caFile.c_str());
    curl_easy_setopt(m_pTransfer, CURLOPT_CONNECTTIMEOUT, 30L);
    // Limits the whole transfer, connecting included, to two minutes.
    curl_easy_setopt(m_pTransfer, CURLOPT_TIMEOUT, 120L);
#ifndef NDEBUG
    curl_easy_setopt(m_pTransfer, CURLOPT_VERBOSE, 1L);
#endif
    const CURLcode result = curl_easy_perform(m_pTransfer);
    curl_slist_free_all(recipients);
    // Dropping the handle also drops its pointer to the freed recipient list.
    curl_easy_cleanup(m_pTransfer);
    m_pTransfer = nullptr;
    return result == CURLE_OK;
}
