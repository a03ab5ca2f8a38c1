// Resource numbers of Peekframe.
#pragma once
#define IDR_VIEWEXTRACTOR 2000
#define IDR_VIEWTHUMBNAILPROVIDER 2001
