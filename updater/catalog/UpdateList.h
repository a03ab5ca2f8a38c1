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

// Reads the list at strPath: the offered version into strVersion, the feature
// lines appended to features, the top-level items appended to root. False
// when the list is rejected (unreadable, empty, not well-formed, first
// element not "update", a version other than digits and dots of at most 32
// characters, beyond the limits of ListShape.h, or more than the memory
// left); the three outputs are then untouched. Items that fail are dropped
// silently. Feature lines are cut to 1,000 characters without control
// characters, and at most 100 are read. pstrExpires, when given, receives
// the root's attribute "expires", which only a signed list is held to (the
// empty text when there is none).
bool LoadUpdateList(const CString& strPath, CString& strVersion, std::vector<CString>& features, UpdateItem& root,
                    CString* pstrExpires = nullptr);
// The same for the list's bytes in memory, as downloaded (and, where the
// list is signed, as verified): exactly these bytes are parsed.
bool LoadUpdateListText(const std::string& text, CString& strVersion, std::vector<CString>& features,
                        UpdateItem& root, CString* pstrExpires = nullptr);

// UTF-8 to UTF-16; null or unconvertible text gives the empty string.
// Invalid sequences become U+FFFD.
CString Utf8ToWide(const char* pszText);
