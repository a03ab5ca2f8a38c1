// publisher --verify URL: what a base URL serves, fetched as an install
// fetches it and checked against its own list: the list's signature (with
// --list-key, else the key the folder records in updatelist.key) and
// expiry, and every file and form it names (status, size, SHA-1 and
// SHA-256). One row per file; how a release engineer finds out that an
// upload is incomplete before installs do.
#pragma once
#include "PublisherOptions.h"

// Exit code 0 when every row is good (warnings aside), 1 on any fault.
int VerifyPublished(const PublisherOptions& options);
