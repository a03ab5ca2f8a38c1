// The publisher's command line.
#pragma once
#include "AfxString.h"
#include <vector>

// Process exit codes.
enum {
    PublishWritten = 0,        // the list (and the server folder) written
    PublishBadArguments = 1,   // wrong command line, or a text the list cannot carry
    PublishRefused = 2,        // the release holds a name or a file the updater would not take
    PublishWriteFailed = 3,    // writing the list or the server folder failed
};

struct PublisherOptions {
    CString m_strRelease;      // full path, no trailing backslash
    CString m_strVersion;
    CString m_strTitle;        // name of the update item
    CString m_strList;         // full path, or empty
    CString m_strServer;       // full path without trailing backslash, or empty
    std::vector<CString> m_features;
    CString m_strNewKey;       // --new-key: make a key pair here and do nothing else
    CString m_strSigningKey;   // --sign: PEM private key, or empty for an unsigned list
    CString m_strRotateTo;     // --rotate-to: PEM private key that takes over from --sign's, or empty
    int m_nExpiresInDays = 0;  // --expires-in; 0: the list does not expire
    int m_nRolloutDays = 0;    // --rollout-days; 0: offered to every install at once
    CString m_strPublished;    // --published YYYY-MM-DD; empty: today (UTC), with a rollout
    CString m_strMinWindows;   // --min-windows MAJOR.MINOR; empty: any Windows
    bool m_bReplaceNewer = false;  // --replace-newer: a list there may offer a version as high or higher
    // --line-only: a release of an older line than the server's list offers
    // goes into its line's folder alone; the top stays as it is.
    bool m_bLineOnly = false;
    bool m_bHelp = false;      // usage asked for: nothing else to do
    std::vector<CString> m_deltaFrom;   // --delta-from: earlier releases, full paths, in the order given
};

extern const wchar_t kPublisherUsage[];

// Reads and checks the arguments; on a fault says why and returns false.
bool ParsePublisherOptions(int argc, wchar_t** argv, PublisherOptions& options);

// Three dot-separated decimal numbers, each within a signed 32-bit integer:
// the only form that every reader of the version compares as written.
bool IsPublishableVersion(const CString& strVersion);
