#include "ResString.h"
#include "AfxApp.h"

CString LoadResString(UINT nID)
{
    CString str;
    str.LoadString(nID, AfxGetResourceHandle());
    return str;
}
