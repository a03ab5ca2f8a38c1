#include "FaultScenario.h"
#include <gtest/gtest.h>
