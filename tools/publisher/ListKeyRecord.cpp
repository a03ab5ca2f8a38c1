/*
 * Turns key text from an option value, a file or a server folder's record into one checked P-256
 * public key string, and writes that record back. Files, given or recorded, go through
 * ReadListKeyText, which takes either PEM or the bare key line. The output key is assigned only
 * once IsP256PublicKeyText has accepted the text, so a failure leaves the caller's string as it
 * was.
 */
#include "ListKeyRecord.h"
#include "FileBytes.h"
#include "ListSignature.h"
#include "OutputFiles.h"

const wchar_t kListKeyRecordName[] = L"updatelist.key";

namespace {
bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// The body of a PEM public key ("openssl ec -pubout") on one line.
bool PemPublicKeyBody(const std::string& bytes, std::string& body)
{
    static const char kBegin[] = "-----BEGIN PUBLIC KEY-----", kEnd[] = "-----END PUBLIC KEY-----";
    const size_t nBegin = bytes.find(kBegin);
    if (nBegin == std::string::npos) return false;
    // sizeof counts the terminating zero, hence the minus one.
    const size_t nStart = nBegin + sizeof(kBegin) - 1;
    const size_t nEnd = bytes.find(kEnd, nStart);
    if (nEnd == std::string::npos) return false;
    for (size_t i = nStart; i < nEnd; ++i) {
        if (!IsSpace(bytes[i])) body += bytes[i];
    }
    return true;
}
}

bool ReadListKeyText(const std::string& given, CString& strKey)
{
    if (given.size() > kMaxListKeyTextBytes) return false;
    std::string pemBody;
    const std::string& bytes = PemPublicKeyBody(given, pemBody) ? pemBody : given;
    size_t nFirst = 0, nEnd = bytes.size();
    while (nFirst < nEnd && IsSpace(bytes[nFirst])) ++nFirst;
    while (nEnd > nFirst && IsSpace(bytes[nEnd - 1])) --nEnd;
    std::wstring text;
    for (size_t i = nFirst; i < nEnd; ++i) {
        const unsigned char ch = static_cast<unsigned char>(bytes[i]);
        // White space inside a bare key fails here; inside a PEM body it has already been dropped.
        if (ch < 0x21 || ch > 0x7E) return false;
        text += static_cast<wchar_t>(ch);
    }
    const CString strText(text);
    if (!IsP256PublicKeyText(strText)) return false;
    strKey = strText;
    return true;
}

bool ReadListKeyOption(const CString& strValue, CString& strKey)
{
    // A value that is itself a key is never opened as a file.
    if (IsP256PublicKeyText(strValue)) {
        strKey = strValue;
        return true;
    }
    std::string bytes;
    return ReadWholeFile(strValue, kMaxListKeyTextBytes, bytes) && ReadListKeyText(bytes, strKey);
}

KeyRecord ReadRecordedListKey(const CString& strServer, CString& strKey)
{
    const CString strPath = strServer + L"\\" + kListKeyRecordName;
    if (GetFileAttributesW(strPath) == INVALID_FILE_ATTRIBUTES) {
        const DWORD dwError = GetLastError();
        // Only "not found" means no record. Any other error goes on to the read and, if that fails
        // too, gives KeyRecordUnreadable, so that a recorded key is not taken for none.
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return NoKeyRecord;
    }
    std::string bytes;
    if (!ReadWholeFile(strPath, kMaxListKeyTextBytes, bytes) || !ReadListKeyText(bytes, strKey)) return KeyRecordUnreadable;
    return KeyRecorded;
}

bool WriteRecordedListKey(const CString& strServer, const CString& strKey)
{
    std::string text;
    for (int i = 0; i < strKey.GetLength(); ++i) text += static_cast<char>(strKey[i]);
    return ReplaceWholeFile(strServer + L"\\" + kListKeyRecordName, text + "\n");
}
