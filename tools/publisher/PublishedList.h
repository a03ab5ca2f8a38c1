// Writes a list and, when it is signed, its signature beside it, so that
// no signature of an earlier list is ever left beside the new one: the
// signature waits beside its place until the list is in, then takes it in
// one step; where that fails the earlier signature goes too.
#pragma once
#include "SigningKey.h"
#include <string>

// pSignature null: an unsigned list (the caller made sure no signature lies
// beside it). The signature is checked on reading back, as the updater will.
bool WritePublishedList(const CString& strList, const std::string& list, const std::string* pSignature,
                        const SigningKey& key, CString& strProblem);

// Replaces the signature beside a list that stays as it is (a list signed
// anew with another key), the same way: beside its place first, then in one
// step, then checked on reading back.
bool ReplaceListSignature(const CString& strList, const std::string& signature, const SigningKey& key,
                          CString& strProblem);
