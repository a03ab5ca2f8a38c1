// CServiceHandle: an open handle of the service manager or of a service
// that closes itself.
#pragma once
#include <windows.h>

class CServiceHandle {
public:
    explicit CServiceHandle(SC_HANDLE h) : m_h(h) {}
    ~CServiceHandle() { if (m_h) CloseServiceHandle(m_h); }
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;
    operator SC_HANDLE() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    SC_HANDLE m_h;
};
