// The messages of the update service's pipe, one format both ways, read and
// written only here (the service and its clients both use this file).
//
// Every message is one pipe message of an 8-byte header and its payload:
//   offset 0  4 bytes  "QUP1"
//   offset 4  1 byte   kind
//   offset 5  1 byte   code (what it means depends on the kind)
//   offset 6  2 bytes  payload length, little-endian, at most kMaxPipePayload
//   offset 8           the payload
// Anything else (another magic, a length the bytes do not hold, more bytes
// than the header and its payload, more than kMaxPipeMessage) is refused.
//
// A client sends a request: its kind is a verb, its code 0 and its payload
// empty. The service takes nothing else from a caller: no path, URL, file,
// key or setting travels in a request, so a request with any payload is
// refused whatever it holds.
//
// The service answers with progress messages while a job runs, then one
// answer, or at once with a refusal. Texts (a version, feature lines, a file
// name, a reason) travel as UTF-16LE units without control characters but
// the line feed that separates lines; a reader refuses any other text.
//
// No Windows API here: the reader runs in the native fuzz build too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const size_t kPipeHeaderBytes = 8;
const size_t kMaxPipePayload = 4088;
const size_t kMaxPipeMessage = kPipeHeaderBytes + kMaxPipePayload;   // 4096

enum PipeKind : uint8_t {
    // Requests.
    PipeCheck = 1,      // is an update on offer? (answered with its version and features)
    PipeDownload = 2,   // check, then stage the update and record it as pending
    PipeInstall = 3,    // put a pending update in place, once Quillora has exited
    PipeStatus = 4,     // what the service does now
    PipeCancel = 5,     // stop the job that runs
    // Replies.
    PipeProgress = 0x81,   // code: PipePhase; payload: file %, total %, then the current file
    PipeAnswer = 0x82,     // code: the job's outcome; payload: a text
    PipeRefusal = 0x83,    // code: PipeRefusalCode; nothing was done
    PipeState = 0x84,      // code: PipePhase of the running job (PipeIdle: none); payload as progress
};

enum PipePhase : uint8_t {
    PipeIdle = 0,
    PipeChecking = 1,
    PipeDownloading = 2,
    PipeWaitingForQuillora = 3,
    PipeInstalling = 4,
};

// Why the service refused a request.
enum PipeRefusalCode : uint8_t {
    RefusedMalformed = 1,     // not a message of this format (or cut short, or too long)
    RefusedNotAVerb = 2,      // a kind that is no request
    RefusedPayload = 3,       // a request that carries anything: the service takes verbs only
    RefusedBusy = 4,          // another job runs for this install
    RefusedNoTrustedKey = 5,  // neither the build nor the policy gives a list key
    RefusedNoJob = 6,         // cancel while nothing runs
    RefusedSilent = 7,        // no complete request within the time a request is given
    RefusedUpdatesOff = 8,    // the machine's policy turns updates off
    RefusedNotYours = 9,      // cancel of a job another user asked for (only they or an administrator may)
};

struct PipeMessage {
    uint8_t nKind = 0;
    uint8_t nCode = 0;
    std::vector<uint8_t> payload;
};

enum class PipeRead {
    Complete,    // one message, and nothing after it
    Incomplete,  // a message cut short: a header, or a payload, not all there
    Malformed,   // not a message of this format
};

// Reads exactly one message from the bytes of one pipe message.
PipeRead ReadPipeMessage(const uint8_t* pBytes, size_t nBytes, PipeMessage& message);
// The bytes of a message; empty when its payload is longer than allowed.
std::vector<uint8_t> WritePipeMessage(const PipeMessage& message);

// A request as the service takes it: true and its verb, or false and why
// it is refused.
bool IsPipeVerb(uint8_t nKind);
bool AcceptPipeRequest(const PipeMessage& message, PipeRefusalCode& nRefusal);
PipeMessage MakePipeRequest(PipeKind nVerb);
PipeMessage MakePipeRefusal(PipeRefusalCode nRefusal);

// Texts: UTF-16 units to and from a payload. Write cuts what does not fit
// the payload and turns every control character but the line feed into a blank; read
// refuses an odd length, a zero or a control character.
void AppendPipeText(std::vector<uint8_t>& payload, const std::u16string& text);
bool ReadPipeText(const uint8_t* pBytes, size_t nBytes, std::u16string& text);

// Progress and state: two percentages (each at most 100) and a text.
PipeMessage MakePipeProgress(PipeKind nKind, PipePhase nPhase, int nFilePercent, int nTotalPercent,
                             const std::u16string& file);
bool ReadPipeProgress(const PipeMessage& message, int& nFilePercent, int& nTotalPercent, std::u16string& file);
// An answer: the outcome and its text.
PipeMessage MakePipeAnswer(uint8_t nOutcome, const std::u16string& text);
bool ReadPipeAnswer(const PipeMessage& message, std::u16string& text);
