// Owning handles of the platform's cryptography (CNG) that release
// themselves.
#pragma once
#include <windows.h>
#include <bcrypt.h>

// Copying is deleted because two owners of one handle would close it twice.
class CCngAlgorithm {
public:
    CCngAlgorithm() = default;
    ~CCngAlgorithm() { if (m_h) BCryptCloseAlgorithmProvider(m_h, 0); }
    CCngAlgorithm(const CCngAlgorithm&) = delete;
    CCngAlgorithm& operator=(const CCngAlgorithm&) = delete;
    BCRYPT_ALG_HANDLE m_h = nullptr;
};

class CCngKey {
public:
    CCngKey() = default;
    ~CCngKey() { if (m_h) BCryptDestroyKey(m_h); }
    CCngKey(const CCngKey&) = delete;
    CCngKey& operator=(const CCngKey&) = delete;
    BCRYPT_KEY_HANDLE m_h = nullptr;
};

class CCngHash {
public:
    CCngHash() = default;
    ~CCngHash() { if (m_h) BCryptDestroyHash(m_h); }
    CCngHash(const CCngHash&) = delete;
    CCngHash& operator=(const CCngHash&) = delete;
    // A buffer given to BCryptCreateHash for the hash object must outlive this handle. Declare it
    // before the CCngHash, since locals are destroyed in reverse order.
    BCRYPT_HASH_HANDLE m_h = nullptr;
};
