// The window part of the framework.
#pragma once
#include "Afx.h"
#include "AfxGdi.h"
#include "AfxDialog.h"
#include "AfxControls.h"
#include "AfxPropSheet.h"
