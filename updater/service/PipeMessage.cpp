/*
 * Turns pipe messages into bytes and back, and checks whatever is read against the format.
 * Received bytes go through ReadPipeMessage first; requests are then judged by AcceptPipeRequest,
 * replies by the reader for their kind. Writers clamp percentages and replace forbidden
 * characters, so that the readers accept what they produce. Readers fill their outputs only once
 * all checks have passed.
 */
#include "PipeMessage.h"

namespace {
const uint8_t kMagic[4] = { 'Q', 'U', 'P', '1' };

bool IsAllowedUnit(char16_t u)
{
    // Admits the line feed, 0x20 to 0x7E, and everything from 0xA0 up; 0x7F to 0x9F are control
    // characters.
    return u == u'\n' || (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0));
}

int ClampPercent(int n)
{
    return n < 0 ? 0 : n > 100 ? 100 : n;
}
}

PipeRead ReadPipeMessage(const uint8_t* pBytes, size_t nBytes, PipeMessage& message)
{
    if (nBytes > kMaxPipeMessage) return PipeRead::Malformed;
    // What is there of the magic must match before a short read counts as cut.
    for (size_t i = 0; i < 4 && i < nBytes; ++i)
        if (pBytes[i] != kMagic[i]) return PipeRead::Malformed;
    if (nBytes < kPipeHeaderBytes) return PipeRead::Incomplete;
    // Little-endian: F8 0F gives 4088, the largest payload allowed, while F9 0F gives 4089 and is
    // malformed.
    const size_t nPayload = static_cast<size_t>(pBytes[6]) | (static_cast<size_t>(pBytes[7]) << 8);
    if (nPayload > kMaxPipePayload) return PipeRead::Malformed;
    if (nBytes < kPipeHeaderBytes + nPayload) return PipeRead::Incomplete;
    // Bytes beyond the stated length are an error, not the start of a second message.
    if (nBytes > kPipeHeaderBytes + nPayload) return PipeRead::Malformed;
    message.nKind = pBytes[4];
    message.nCode = pBytes[5];
    message.payload.assign(pBytes + kPipeHeaderBytes, pBytes + kPipeHeaderBytes + nPayload);
    return PipeRead::Complete;
}

std::vector<uint8_t> WritePipeMessage(const PipeMessage& message)
{
    // The limit also keeps the length within its two header bytes. A payload of 300 bytes is
    // written as 2C 01.
    if (message.payload.size() > kMaxPipePayload) return {};
    std::vector<uint8_t> bytes(kMagic, kMagic + 4);
    bytes.push_back(message.nKind);
    bytes.push_back(message.nCode);
    bytes.push_back(static_cast<uint8_t>(message.payload.size() & 0xFF));
    bytes.push_back(static_cast<uint8_t>(message.payload.size() >> 8));
    bytes.insert(bytes.end(), message.payload.begin(), message.payload.end());
    return bytes;
}

bool IsPipeVerb(uint8_t nKind)
{
    // Relies on the verbs being numbered without gaps from PipeCheck to PipeCancel; a new verb
    // outside that range would be refused.
    return nKind >= PipeCheck && nKind <= PipeCancel;
}

bool AcceptPipeRequest(const PipeMessage& message, PipeRefusalCode& nRefusal)
{
    // The kind is judged first, so a reply kind with a payload is refused as no verb. nRefusal is
    // set only on refusal.
    if (!IsPipeVerb(message.nKind)) {
        nRefusal = RefusedNotAVerb;
        return false;
    }
    if (message.nCode != 0 || !message.payload.empty()) {
        nRefusal = RefusedPayload;
        return false;
    }
    return true;
}

PipeMessage MakePipeRequest(PipeKind nVerb)
{
    PipeMessage message;
    message.nKind = nVerb;
    return message;
}

PipeMessage MakePipeRefusal(PipeRefusalCode nRefusal)
{
    PipeMessage message;
    message.nKind = PipeRefusal;
    message.nCode = nRefusal;
    return message;
}

void AppendPipeText(std::vector<uint8_t>& payload, const std::u16string& text)
{
    // Room is counted in whole units after what the payload already holds: 2044 units when empty,
    // 2043 after two percentage bytes.
    const size_t nRoom = payload.size() >= kMaxPipePayload ? 0 : (kMaxPipePayload - payload.size()) / 2;
    const size_t nUnits = text.size() < nRoom ? text.size() : nRoom;
    for (size_t i = 0; i < nUnits; ++i) {
        const char16_t u = IsAllowedUnit(text[i]) ? text[i] : u' ';
        payload.push_back(static_cast<uint8_t>(u & 0xFF));
        payload.push_back(static_cast<uint8_t>(u >> 8));
    }
}

bool ReadPipeText(const uint8_t* pBytes, size_t nBytes, std::u16string& text)
{
    // Two bytes make a unit, so an odd length is refused; zero bytes are a valid empty text.
    if (nBytes % 2 != 0 || nBytes > kMaxPipePayload) return false;
    std::u16string read;
    read.reserve(nBytes / 2);
    for (size_t i = 0; i < nBytes; i += 2) {
        const char16_t u = static_cast<char16_t>(pBytes[i] | (pBytes[i + 1] << 8));
        if (!IsAllowedUnit(u)) return false;
        read.push_back(u);
    }
    // Swapped in only at the end, so a refused text leaves the caller's string as it was.
    text.swap(read);
    return true;
}

PipeMessage MakePipeProgress(PipeKind nKind, PipePhase nPhase, int nFilePercent, int nTotalPercent,
                             const std::u16string& file)
{
    PipeMessage message;
    message.nKind = nKind;
    message.nCode = nPhase;
    // Clamping keeps the value in one byte and within the reader's bound: -5 becomes 0 and 130
    // becomes 100.
    message.payload.push_back(static_cast<uint8_t>(ClampPercent(nFilePercent)));
    message.payload.push_back(static_cast<uint8_t>(ClampPercent(nTotalPercent)));
    AppendPipeText(message.payload, file);
    return message;
}

bool ReadPipeProgress(const PipeMessage& message, int& nFilePercent, int& nTotalPercent, std::u16string& file)
{
    if (message.nKind != PipeProgress && message.nKind != PipeState) return false;
    // The size test must come before the percentages are read and before 2 is subtracted from the
    // size, which would wrap below zero. PipeInstalling is the highest phase, so a phase added
    // after it needs this bound moved.
    if (message.nCode > PipeInstalling || message.payload.size() < 2) return false;
    if (message.payload[0] > 100 || message.payload[1] > 100) return false;
    if (!ReadPipeText(message.payload.data() + 2, message.payload.size() - 2, file)) return false;
    nFilePercent = message.payload[0];
    nTotalPercent = message.payload[1];
    return true;
}

PipeMessage MakePipeAnswer(uint8_t nOutcome, const std::u16string& text)
{
    PipeMessage message;
    message.nKind = PipeAnswer;
    message.nCode = nOutcome;
    AppendPipeText(message.payload, text);
    return message;
}

bool ReadPipeAnswer(const PipeMessage& message, std::u16string& text)
{
    if (message.nKind != PipeAnswer) return false;
    // Only the text is checked here; the outcome in nCode is left for the caller to interpret.
    return ReadPipeText(message.payload.data(), message.payload.size(), text);
}
