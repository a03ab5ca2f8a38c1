// CHandle: an owned kernel handle that closes itself; CRegKey: an open
// registry key that closes itself.
#pragma once
#include <windows.h>
#include <utility>

// Owns a kernel handle, or with CRegKey a registry key, and closes it on destruction. CHandle
// stores both null and INVALID_HANDLE_VALUE as null, so a single test tells whether something is
// held. Its ownership can move but not be copied, which keeps two objects from closing the same
// handle.
class CHandle {
public:
    CHandle() = default;
    explicit CHandle(HANDLE h) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    CHandle(CHandle&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    CHandle& operator=(CHandle&& other) noexcept
    {
        // Without this test a self-move would close the handle it is meant to keep.
        if (this != &other) {
            Close();
            m_h = std::exchange(other.m_h, nullptr);
        }
        return *this;
    }

    void Attach(HANDLE h) { Close(); m_h = (h == INVALID_HANDLE_VALUE ? nullptr : h); }
    // The caller must close the returned handle from now on.
    HANDLE Detach() { return std::exchange(m_h, nullptr); }
    void Close()
    {
        if (m_h) CloseHandle(std::exchange(m_h, nullptr));
    }
    HANDLE Get() const { return m_h; }
    operator HANDLE() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HANDLE m_h = nullptr;
};

class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() { if (m_hKey) RegCloseKey(m_hKey); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    // Where an opening call writes the key.
    HKEY* operator&() { return &m_hKey; }
    operator HKEY() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};
