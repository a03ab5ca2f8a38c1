// Exceptions thrown by the framework's file and internet classes. They are
// thrown by value and caught by reference; callers turn them into results.
#pragma once
#include <windows.h>

class CException {
public:
    explicit CException(DWORD dwError = 0) : m_dwError(dwError) {}
    virtual ~CException() = default;
    DWORD m_dwError;
};

class CFileException : public CException {
public:
    using CException::CException;
};
