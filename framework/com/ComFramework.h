// The COM part of the framework: object root and interface tables, the
// concrete objects and class factory, the server module and its registrar,
// and the module-state guard of libraries.
#pragma once
#include "ComBase.h"
#include "ComModule.h"
#include "ComObject.h"
#include "ComRegistrar.h"
#include "AfxModuleState.h"
