// Identifiers of Peekframe's class, interface and type library.
#pragma once
#include <windows.h>

extern const CLSID CLSID_ViewExtractor;   // {6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}
extern const CLSID CLSID_ViewThumbnailProvider;   // {C98F18A9-B6B6-4212-9A4D-9EC3B8E3CBB4}
extern const IID IID_IViewExtractor;      // {A85C27D1-6F3E-4E09-8C4B-73D2E16B0F95}
extern const GUID LIBID_PEEKFRAMELib;     // {D4093F6E-8A21-4B7C-B5E2-19F6C0A3D857}
