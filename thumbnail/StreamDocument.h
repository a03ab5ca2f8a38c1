// CStreamDocument: a document handed over as a stream, copied into a file of
// its own in the process's temporary folder, since Shapeloom draws only from
// a path. The copy is bounded, and the file goes with the object, whatever
// happened in between.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <string>

// A stream longer than this (256 MiB) is refused.
const ULONGLONG kMaxStreamDocumentBytes = 256ull * 1024 * 1024;

class CStreamDocument {
public:
    CStreamDocument() = default;
    ~CStreamDocument();
    CStreamDocument(const CStreamDocument&) = delete;
    CStreamDocument& operator=(const CStreamDocument&) = delete;

    // Copies the whole stream from its start. The stream's own failure
    // code when it fails; ERROR_FILE_TOO_LARGE past the bound; E_FAIL for an
    // empty stream.
    HRESULT CopyFrom(IStream* pStream);
    // The copy's path; empty until a copy was begun.
    const wchar_t* Path() const { return m_strPath.c_str(); }

private:
    HRESULT CreateCopy(HANDLE* phFile);

    std::wstring m_strPath;
};
