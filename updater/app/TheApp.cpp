// The one application object of Updater.
#include "UpdaterApp.h"

CUpdaterApp theApp;
