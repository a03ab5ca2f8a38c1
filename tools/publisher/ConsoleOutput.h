// The publisher's messages: one line each, on standard output.
#pragma once
#include "AfxString.h"

// Written as UTF-16 to a console, as UTF-8 to a file or a pipe.
void Say(const CString& strLine);
