/*
 * Looks up string table entries, either in the process's resource language or explicitly in
 * English.
 */
#include "ResString.h"
#include "AfxApp.h"
#include "AfxResourceLanguage.h"

CString LoadResString(UINT nID)
{
    CString str;
    str.LoadString(nID, AfxGetResourceHandle());
    return str;
}

CString LoadEnglishString(UINT nID)
{
    CString str;
    str.LoadString(nID, AfxGetResourceHandle(), kAfxEnglish);
    return str;
}
