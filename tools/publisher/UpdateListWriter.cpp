#include "UpdateListWriter.h"

namespace {
bool IsXmlSpace(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n';
}

void AppendUtf8(std::string& out, const wchar_t* pch, int nLength)
{
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, pch, nLength, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) return;
    const size_t nOld = out.size();
    out.resize(nOld + static_cast<size_t>(nBytes));
    WideCharToMultiByte(CP_UTF8, 0, pch, nLength, &out[nOld], nBytes, nullptr, nullptr);
}

class CListText {
public:
    void Line(int nDepth, const std::string& strText)
    {
        m_text.append(static_cast<size_t>(nDepth) * 2, ' ').append(strText).append("\r\n");
    }
    void Element(int nDepth, const char* pszName, const std::string& strValue)
    {
        Line(nDepth, std::string("<") + pszName + ">" + strValue + "</" + pszName + ">");
    }
    std::string m_text;
};

void WriteFolderContents(CListText& out, int nDepth, const ReleaseFolder& folder)
{
    for (const ReleaseFolder& sub : folder.m_folders) {
        out.Line(nDepth, "<item>");
        out.Element(nDepth + 1, "name", XmlText(sub.m_strName));
        out.Element(nDepth + 1, "type", "folder");
        out.Element(nDepth + 1, "path", XmlText(sub.m_strPath));
        out.Line(nDepth + 1, "<sub-items>");
        WriteFolderContents(out, nDepth + 2, sub);
        out.Line(nDepth + 1, "</sub-items>");
        out.Line(nDepth, "</item>");
    }
    for (const ReleaseFile& file : folder.m_files) {
        out.Line(nDepth, "<item sha256=\"" + XmlText(file.m_strSha256) + "\">");
        out.Element(nDepth + 1, "name", XmlText(file.m_strName));
        out.Element(nDepth + 1, "type", "file");
        out.Element(nDepth + 1, "path", XmlText(file.m_strPath));
        out.Element(nDepth + 1, "size", std::to_string(file.m_nSize));
        out.Element(nDepth + 1, "fingerprint", XmlText(file.m_strFingerprint));
        out.Line(nDepth, "</item>");
    }
}

// Beside the item under "update", where a reader without forms passes
// over it; attributes only, each value hexadecimal digits or a number.
// Each piece of the pack as "piece" inside "pack", which readers that do not
// know it pass over as they pass over any entry of the block they do not know.
void WritePack(CListText& out, const ServerPack& pack)
{
    if (!pack.IsWritten()) return;
    out.Line(2, "<pack sha1=\"" + XmlText(pack.m_strSha1) + "\" size=\"" + std::to_string(pack.m_nSize) + "\">");
    for (const PackEntry& entry : pack.m_entries) {
        const PackPiece& piece = entry.m_piece;
        out.Line(3, "<piece target=\"" + XmlText(entry.m_strTarget) + "\" kind=\"" +
                        (piece.m_bCompressed ? "compressed" : "file") + "\" offset=\"" + std::to_string(piece.m_nOffset) +
                        "\" size=\"" + std::to_string(piece.m_nSize) + "\" sha1=\"" + XmlText(piece.m_strSha1) + "\"/>");
    }
    out.Line(2, "</pack>");
}

void WriteForms(CListText& out, const std::vector<FileForm>& forms, const ServerPack& pack)
{
    if (forms.empty() && !pack.IsWritten()) return;
    out.Line(1, "<forms>");
    for (const FileForm& form : forms) {
        std::string strLine = form.m_nKind == FileFormPatch ? "<patch" : "<compressed";
        strLine += " target=\"" + XmlText(form.m_strTarget) + "\"";
        if (form.m_nKind == FileFormPatch) strLine += " base=\"" + XmlText(form.m_strBase) + "\"";
        strLine += " size=\"" + std::to_string(form.m_nSize) + "\" sha1=\"" + XmlText(form.m_strSha1) + "\"";
        strLine += " decoded-size=\"" + std::to_string(form.m_nDecodedSize) + "\"/>";
        out.Line(2, strLine);
    }
    WritePack(out, pack);
    out.Line(1, "</forms>");
}

// Beside the item too: files that left the release, each with the
// fingerprint an earlier release shipped it with.
void WriteRemovals(CListText& out, const std::vector<ListedRemoval>& removals)
{
    if (removals.empty()) return;
    out.Line(1, "<removals>");
    for (const ListedRemoval& removal : removals)
        out.Line(2, "<remove path=\"" + XmlText(removal.strPath) + "\" sha1=\"" + XmlText(removal.strFingerprint) + "\"/>");
    out.Line(1, "</removals>");
}
}

std::string XmlText(const CString& strText)
{
    std::string out;
    const wchar_t* p = strText.GetString();
    const int nLength = strText.GetLength();
    int nRun = 0;   // characters waiting to go out as UTF-8 unchanged
    for (int i = 0; i < nLength; ++i) {
        const wchar_t ch = p[i];
        const char* pszEscape = nullptr;
        char szReference[8];
        if (ch == L'&') pszEscape = "&amp;";
        else if (ch == L'<') pszEscape = "&lt;";
        else if (ch == L'>') pszEscape = "&gt;";
        else if (ch == L'"') pszEscape = "&quot;";
        else if (IsXmlSpace(ch)) {
            const bool bLoneBlank = ch == L' ' && i > 0 && i + 1 < nLength && !IsXmlSpace(p[i - 1]) && !IsXmlSpace(p[i + 1]);
            if (!bLoneBlank) {
                wsprintfA(szReference, "&#%d;", static_cast<int>(ch));
                pszEscape = szReference;
            }
        }
        if (!pszEscape) {
            ++nRun;
            continue;
        }
        AppendUtf8(out, p + i - nRun, nRun);
        nRun = 0;
        out += pszEscape;
    }
    AppendUtf8(out, p + nLength - nRun, nRun);
    return out;
}

std::string WriteUpdateList(const UpdateListContent& content, const ReleaseFolder& root)
{
    CListText out;
    out.Line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    std::string strRootTag = "<update version=\"" + XmlText(content.m_strVersion) + "\"";
    if (!content.m_strExpires.IsEmpty()) strRootTag += " expires=\"" + XmlText(content.m_strExpires) + "\"";
    if (content.m_nRolloutDays > 0) {
        strRootTag += " published=\"" + XmlText(content.m_strPublished) + "\"";
        strRootTag += " rollout-days=\"" + std::to_string(content.m_nRolloutDays) + "\"";
    }
    if (!content.m_strMinWindows.IsEmpty()) strRootTag += " min-windows=\"" + XmlText(content.m_strMinWindows) + "\"";
    if (content.m_bImportant) strRootTag += " important=\"yes\"";
    if (!content.m_strRequiredBelow.IsEmpty()) strRootTag += " required-below=\"" + XmlText(content.m_strRequiredBelow) + "\"";
    if (content.m_bDowngradeAllowed) {
        strRootTag += " downgrade=\"allowed\" downgrade-up-to=\"" + XmlText(content.m_strDowngradeUpTo) + "\"";
    }
    out.Line(0, strRootTag + ">");
    out.Line(1, "<features>");
    for (const CString& strFeature : content.m_features) out.Element(2, "feature", XmlText(strFeature));
    out.Line(1, "</features>");
    out.Line(1, "<item>");
    out.Element(2, "name", XmlText(content.m_strTitle));
    out.Element(2, "type", "update");
    out.Line(2, "<sub-items>");
    WriteFolderContents(out, 3, root);
    out.Line(2, "</sub-items>");
    out.Line(1, "</item>");
    WriteForms(out, content.m_forms, content.m_pack);
    WriteRemovals(out, content.m_removals);
    out.Line(0, "</update>");
    return out.m_text;
}
