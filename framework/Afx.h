// The framework core: strings, files, directory search, the application
// object, worker threads and message boxes.
#pragma once
#include "AfxString.h"
#include "AfxException.h"
#include "AfxFile.h"
#include "AfxFileFind.h"
#include "AfxHandle.h"
#include "AfxWnd.h"
#include "AfxApp.h"
#include "AfxThread.h"
#include "AfxWorkerLink.h"
