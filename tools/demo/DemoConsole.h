// One line of text to standard output, as UTF-8 (the demo reads it from a
// file).
#pragma once
#include <string>

void SayLine(const std::wstring& line);
