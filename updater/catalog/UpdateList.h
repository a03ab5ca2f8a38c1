// Reading the update list "updatelist.xml".
#pragma once
#include "AfxString.h"
#include "UpdateItem.h"
#include <string>
#include <vector>

// What the list may put on the screen and into the settings file.
const int kMaxVersionChars = 32;
const int kMaxFeatureLines = 100;
const int kMaxFeatureLineChars = 1000;

// A file that left the release: an earlier release shipped it at strPath
// with this fingerprint. Listed in the "removals" block beside the items,
// which readers that do not know it pass over.
// At most this many removals are read from a list: each costs the check a
// look at the installed file, and a real release drops far fewer.
const size_t kMaxListedRemovals = 4096;

struct ListedRemoval {
    CString strPath;          // item path
    CString strFingerprint;   // 40 hexadecimal digits, lowercase
};

// Attributes of the root "update" beyond its version, each the empty text
// when absent, and the list's removals; readers that do not know them pass
// over them.
struct ListTerms {
    CString strExpires;       // "expires": YYYY-MM-DD, held only to a signed list
    CString strPublished;     // "published": YYYY-MM-DD, the day the rollout began
    CString strRolloutDays;   // "rollout-days": the release reaches every install after this many days
    CString strMinWindows;    // "min-windows": MAJOR.MINOR, the oldest Windows it runs on
    // Whether "rollout-days" and "min-windows" stand in the root at all, so
    // that one given empty counts as given.
    bool bRolloutDaysGiven = false;
    bool bMinWindowsGiven = false;
    bool bExpiresGiven = false;       // an empty "expires" names no valid expiry
    // "important": "yes" marks an update that cannot be skipped and is
    // offered at once, whatever the rollout's day; any other value is
    // passed over.
    CString strImportant;
    // "required-below": VERSION; an install older than it must update, as if
    // the list were marked important.
    CString strRequiredBelow;
    // "downgrade": "allowed" lets a signed list offer a version below the
    // installed one (a release the publisher pulled back to).
    CString strDowngrade;
    // "downgrade-up-to": VERSION, the highest release pulled back: installs
    // above it are not returned, so that a list kept from that time cannot
    // send a later release back.
    CString strDowngradeUpTo;
    // Entries of "removals" whose path is a plain item path and whose
    // fingerprint is 40 hexadecimal digits, the first kMaxListedRemovals of
    // them; any other entry is passed over.
    std::vector<ListedRemoval> removals;
    // Top-level items the reader refused (and the files inside them), with
    // the first one's reason: an update that would leave files out says so.
    int nRefusedItems = 0;
    CString strFirstRefusal;
};

// Reads the list at strPath: the offered version into strVersion, the feature
// lines appended to features, the top-level items appended to root. False
// when the list is rejected (unreadable, empty, not well-formed, first
// element not "update", a version other than digits and dots of at most 32
// characters, beyond the limits of ListShape.h, or more than the memory
// left); the three outputs are then untouched. Items that fail are dropped,
// counted in ListTerms::nRefusedItems. Feature lines are cut to 1,000 characters without control
// characters, and at most 100 are read. pTerms, when given, receives the
// root's further attributes as they stand. The entries of the list's
// "forms" blocks go to the file items whose content they decode to
// (UpdateItem::m_forms); an entry that is not well-formed is passed over.
bool LoadUpdateList(const CString& strPath, CString& strVersion, std::vector<CString>& features, UpdateItem& root,
                    ListTerms* pTerms = nullptr);
// The same for the list's bytes in memory, as downloaded (and, where the
// list is signed, as verified): exactly these bytes are parsed.
bool LoadUpdateListText(const std::string& text, CString& strVersion, std::vector<CString>& features,
                        UpdateItem& root, ListTerms* pTerms = nullptr);

// UTF-8 to UTF-16; null or unconvertible text gives the empty string.
// Invalid sequences become U+FFFD.
CString Utf8ToWide(const char* pszText);
