/*
 * Builds a tree of items from the XML of an update list and lets callers walk, change, copy and
 * sum it. LoadFromElement passes each child element to LoadProperty, which for nested items goes
 * through LoadSubItems back to LoadFromElement, so one bad element refuses the whole branch up to
 * the item first loaded. The reason travels up in m_strRefusal. A parent owns the items in
 * m_subItems through raw pointers and deletes them in Clear; m_pParent only points back.
 */
#include "UpdateItem.h"
#include "DiagnosticLog.h"
#include "ItemPath.h"
#include "UpdateList.h"
#include <tinyxml.h>
#include <climits>
#include <cstring>

namespace {
// An element's text: its first child when that is a text node.
CString ElementText(const TiXmlElement* pElement)
{
    const TiXmlNode* pChild = pElement->FirstChild();
    const TiXmlText* pText = pChild ? pChild->ToText() : nullptr;
    return pText ? Utf8ToWide(pText->Value()) : CString();
}

bool IsNamed(const TiXmlElement* pElement, const char* pszName)
{
    return strcmp(pElement->Value(), pszName) == 0;
}

// Reads a decimal integer the way atoi does (leading white space, a sign,
// digits up to the first other character, no digits gives 0). False when the
// value does not fit a signed 32-bit integer.
bool ReadSize(const char* p, int& nSize)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') bNegative = *p++ == '-';
    long long nValue = 0;
    // A negative number may go one further than a positive one: "-2147483648" is read,
    // "2147483648" is refused.
    const long long nLimit = bNegative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *p >= '0' && *p <= '9'; ++p) {
        nValue = nValue * 10 + (*p - '0');
        // Tested after each digit, so nValue never grows past about ten times the limit, and a
        // long run of digits cannot overflow long long.
        if (nValue > nLimit) return false;
    }
    nSize = static_cast<int>(bNegative ? -nValue : nValue);
    return true;
}

int TypeFromText(const CString& strType)
{
    if (strType == L"file") return ItemTypeFile;
    if (strType == L"folder") return ItemTypeFolder;
    // Any other text, an empty one included, makes an update, which needs no path. Without a
    // "type" element a new item stays the file that the constructor made it.
    return ItemTypeUpdate;
}
}

ItemAction::~ItemAction() = default;

UpdateItem::UpdateItem()
    : m_nSize(0), m_nType(ItemTypeFile), m_bCompulsory(false), m_pParent(nullptr)
{
}

UpdateItem::~UpdateItem()
{
    Clear();
}

void UpdateItem::Clear()
{
    m_pParent = nullptr;
    for (UpdateItem* pItem : m_subItems) delete pItem;
    m_subItems.clear();
    m_actions.clear();
}

bool UpdateItem::LoadFromElement(const TiXmlElement* pElement)
{
    if (!pElement) return false;
    Clear();
    m_strRefusal.Empty();
    m_strSha256 = Utf8ToWide(pElement->Attribute("sha256"));
    for (const TiXmlElement* pChild = pElement->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
        if (LoadProperty(pChild)) continue;
        // A reason is already there when a nested item failed; it is kept, as it names the actual
        // cause rather than just "sub-items".
        if (m_strRefusal.IsEmpty())
            m_strRefusal = L"its element " + QuotedForLog(Utf8ToWide(pChild->Value()), 40) + L" cannot be read";
        return false;
    }
    // Paths decide where files are written: only a plain relative path is
    // taken, and a file item must have one.
    if (m_nType == ItemTypeFile && m_strPath.IsEmpty()) {
        m_strRefusal = L"a file without a path";
        return false;
    }
    // Folders and updates may go without a path, but one that is given is checked too. Both path
    // checks wait for the end of the loop because "type" and "path" may come in either order.
    if (!m_strPath.IsEmpty() && !IsPlainItemPath(m_strPath)) {
        m_strRefusal = L"the path " + QuotedForLog(m_strPath, 120) + L" is not a plain relative path";
        return false;
    }
    return true;
}

bool UpdateItem::LoadProperty(const TiXmlElement* pElement)
{
    if (!pElement) return false;
    if (IsNamed(pElement, "name")) {
        m_strName = ElementText(pElement);
    } else if (IsNamed(pElement, "desc")) {
        m_strDesc = ElementText(pElement);
    } else if (IsNamed(pElement, "path")) {
        m_strPath = ElementText(pElement);
    } else if (IsNamed(pElement, "size")) {
        const TiXmlNode* pChild = pElement->FirstChild();
        const TiXmlText* pText = pChild ? pChild->ToText() : nullptr;
        int nSize = 0;
        if (pText && !ReadSize(pText->Value(), nSize)) return false;
        m_nSize = nSize;
    } else if (IsNamed(pElement, "fingerprint")) {
        m_strFingerprint = ElementText(pElement);
    } else if (IsNamed(pElement, "type")) {
        m_nType = TypeFromText(ElementText(pElement));
    } else if (IsNamed(pElement, "compulsory")) {
        m_bCompulsory = ElementText(pElement) == L"true";
    } else if (IsNamed(pElement, "actions")) {
        return LoadActions(pElement);
    } else if (IsNamed(pElement, "sub-items")) {
        return LoadSubItems(pElement);
    } else {
        return false;
    }
    return true;
}

bool UpdateItem::LoadActions(const TiXmlElement* pElement)
{
    for (const TiXmlElement* pChild = pElement->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
        const char* pszCommand = pChild->Attribute("command");
        // One action without a command refuses the whole item; LoadFromElement then gives the
        // element "actions" as the reason.
        if (!pszCommand) return false;
        ItemAction action;
        action.m_strCommand = Utf8ToWide(pszCommand);
        m_actions.push_back(action);
    }
    return true;
}

bool UpdateItem::LoadSubItems(const TiXmlElement* pElement)
{
    for (const TiXmlElement* pChild = pElement->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
        UpdateItem* pItem = new UpdateItem;
        if (!pItem->LoadFromElement(pChild)) {
            m_strRefusal = pItem->m_strRefusal;
            delete pItem;
            return false;
        }
        // Linked only after loading, because LoadFromElement calls Clear, which resets m_pParent.
        AddSubItem(pItem);
    }
    return true;
}

void UpdateItem::AddSubItem(UpdateItem* pItem)
{
    if (!pItem) return;
    // The item must have no other parent at this point: it is not taken out of an old parent's
    // list, and both would delete it.
    m_subItems.push_back(pItem);
    pItem->m_pParent = this;
}

int UpdateItem::GetSubItemCount() const
{
    return static_cast<int>(m_subItems.size());
}

UpdateItem* UpdateItem::GetSubItem(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetSubItemCount()) return nullptr;
    return m_subItems[static_cast<size_t>(nIndex)];
}

int UpdateItem::IndexOfSubItem(const UpdateItem* pItem) const
{
    if (!pItem) return -1;
    for (int i = 0; i < GetSubItemCount(); ++i) {
        if (m_subItems[static_cast<size_t>(i)] == pItem) return i;
    }
    return -1;
}

UpdateItem* UpdateItem::RemoveSubItemAt(int nIndex)
{
    UpdateItem* pItem = GetSubItem(nIndex);
    if (!pItem) return nullptr;
    // Later items move down by one index, so a loop that removes several should run from the end.
    m_subItems.erase(m_subItems.begin() + nIndex);
    pItem->m_pParent = nullptr;
    return pItem;
}

long long UpdateItem::GetTotalFileSize() const
{
    // A size given for a folder or update is not counted. The sum is long long because two files
    // of 2,000,000,000 bytes already pass the int range.
    long long nTotal = m_nType == ItemTypeFile ? m_nSize : 0;
    for (const UpdateItem* pItem : m_subItems) nTotal += pItem->GetTotalFileSize();
    return nTotal;
}

std::unique_ptr<UpdateItem> UpdateItem::CopyTree() const
{
    // Copied field by field, as the class deletes its copy constructor; a field added to
    // UpdateItem must be added here too, or copies lose it.
    auto pCopy = std::make_unique<UpdateItem>();
    pCopy->m_strName = m_strName;
    pCopy->m_strDesc = m_strDesc;
    pCopy->m_strPath = m_strPath;
    pCopy->m_nSize = m_nSize;
    pCopy->m_strFingerprint = m_strFingerprint;
    pCopy->m_strSha256 = m_strSha256;
    pCopy->m_actions = m_actions;
    pCopy->m_nType = m_nType;
    pCopy->m_bCompulsory = m_bCompulsory;
    pCopy->m_forms = m_forms;
    pCopy->m_strInstalledFingerprint = m_strInstalledFingerprint;
    pCopy->m_packPiece = m_packPiece;
    pCopy->m_strRefusal = m_strRefusal;
    for (const UpdateItem* pSub : m_subItems) pCopy->AddSubItem(pSub->CopyTree().release());
    return pCopy;
}

int UpdateItem::GetTotalSize() const
{
    const long long nTotal = GetTotalFileSize();
    // Many huge sizes in one list must not wrap round to a small total.
    if (nTotal > INT_MAX) return INT_MAX;
    // Can be reached because ReadSize accepts a minus sign, so sizes and their sum can be
    // negative.
    if (nTotal < INT_MIN) return INT_MIN;
    return static_cast<int>(nTotal);
}
