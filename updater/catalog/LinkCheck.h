// Whether a path reaches the name it spells, or something elsewhere through
// a link. Windows shows its links and junctions as reparse points; Wine
// shows a host link to a folder so too, but a host link to a file as a
// plain file, and every call on it (rename, delete, open) acts on what it
// points to. What a handle opened on the name really reached (its final
// path) tells both apart from the name itself.
#pragma once
#include "AfxString.h"

// What the system reached by opening the path, without following a
// reparse point at its end where the system keeps links as such; empty
// (with the error) when it cannot be opened.
CString FinalPathOf(const CString& strPath, DWORD& dwError);

// True when the path names a link or reaches a name other than its own
// (its folder's final path and its name); a path that is not there, or
// cannot be opened, is not one (nothing can be reached through it).
bool LeadsElsewhere(const CString& strPath);
// The same for a name found in a folder walk (so not shown as a reparse
// point), given its folder's final path: one question of the system per
// name instead of three.
bool NameLeadsElsewhere(const CString& strFinalFolder, const CString& strPath);

// Checks item paths below one root folder: every folder on the way and the
// name itself must be real, not a link, and reach what they spell.
class CLinkCheck {
public:
    explicit CLinkCheck(const CString& strRoot);

    // False when the item path is reached as spelled (or as far as it
    // exists); true with the item path of the first link on its way (a
    // folder or the name itself) and the call that told.
    bool FindLink(const CString& strItemPath, CString& strLink, CString& strCall) const;

    // Whether the item path, which is there and whose folders are known to
    // be no reparse points, reaches the root's own name for it (one
    // question of the system). One that cannot be asked counts as reached,
    // logged: the call that follows fails on it by itself.
    bool ReachesItself(const CString& strItemPath) const;

    // Finds the root's own final path now, as the first use would: the
    // checks may then be asked from several threads at once.
    void ResolveRoot() const;

private:
    CString m_strRoot;
    mutable CString m_strFinalRoot;   // found at the first use
};
