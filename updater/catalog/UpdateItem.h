// The item tree of an update list: updates, folders and files.
#pragma once
#include "AfxString.h"
#include "FileForm.h"
#include <memory>
#include <vector>

class TiXmlElement;

enum { ItemTypeFile = 0, ItemTypeFolder = 1, ItemTypeUpdate = 2 };

// One entry of an item's "actions" block; kept, never run.
class ItemAction {
public:
    virtual ~ItemAction();
    CString m_strCommand;
};

class UpdateItem {
public:
    UpdateItem();
    virtual ~UpdateItem();
    UpdateItem(const UpdateItem&) = delete;
    UpdateItem& operator=(const UpdateItem&) = delete;

    // Unlinks from the parent and destroys every sub-item and action;
    // strings and numbers are kept.
    void Clear();
    // Reads an item element: its attribute "sha256", then every child
    // element through LoadProperty, in order, stopping at the first that
    // fails. Null gives false.
    bool LoadFromElement(const TiXmlElement* pElement);
    // Applies one child element of an item element.
    bool LoadProperty(const TiXmlElement* pElement);

    // Takes ownership; null is ignored.
    void AddSubItem(UpdateItem* pItem);
    int GetSubItemCount() const;
    UpdateItem* GetSubItem(int nIndex) const;
    int IndexOfSubItem(const UpdateItem* pItem) const;
    // Unlinks and returns the sub-item at nIndex (the caller then owns it),
    // or null when nIndex is out of range.
    UpdateItem* RemoveSubItemAt(int nIndex);
    // Sizes of the file items of this subtree, held to the int range.
    int GetTotalSize() const;
    // The same sum, never held.
    long long GetTotalFileSize() const;
    // An update or a folder: an item that holds others and is no file.
    bool IsContainer() const { return m_nType == ItemTypeFolder || m_nType == ItemTypeUpdate; }
    // A copy of this item and everything below it, every field included;
    // the copy has no parent.
    std::unique_ptr<UpdateItem> CopyTree() const;

    CString m_strName;
    CString m_strDesc;
    CString m_strPath;
    int m_nSize;
    CString m_strFingerprint;
    // The attribute "sha256" of the item element: the file's SHA-256 as 64
    // hexadecimal digits, checked beside the fingerprint where present.
    CString m_strSha256;
    std::vector<ItemAction> m_actions;
    int m_nType;
    bool m_bCompulsory;
    std::vector<UpdateItem*> m_subItems;
    UpdateItem* m_pParent;
    // Not read from the item element: the list's forms of this file's
    // content, and the fingerprint the check found of the installed file
    // (empty when it is missing or was not read).
    std::vector<FileForm> m_forms;
    CString m_strInstalledFingerprint;
    // Not read from the item element either: where the list's pack holds
    // this file's content.
    PackPiece m_packPiece;
    // Why LoadFromElement refused the item (or one inside it), for the log;
    // empty after a load that succeeded.
    CString m_strRefusal;

private:
    bool LoadActions(const TiXmlElement* pElement);
    bool LoadSubItems(const TiXmlElement* pElement);
};
