/*
 * Keeps the one set of scripts and the call log that the stub engines share with a test. The
 * accessors return references, so a test's change is what an engine's next call reads, and an
 * engine's observations are read back the same way. reset() assigns default-built scripts, so
 * earlier observations go too.
 */
#include "stub_engines.h"

#include <algorithm>
#include <cstdio>

namespace stub {
namespace {
std::vector<std::string> g_calls;
DetectorScript g_detector;
EyeLocatorScript g_eyeLocator;
RecognitionScript g_recognition;
RecognitionOpsScript g_recognitionOps;
}  // namespace

void reset()
{
    g_calls.clear();
    g_detector = DetectorScript();
    g_eyeLocator = EyeLocatorScript();
    g_recognition = RecognitionScript();
    g_recognitionOps = RecognitionOpsScript();
}

std::vector<std::string>& calls() { return g_calls; }
DetectorScript& detector() { return g_detector; }
EyeLocatorScript& eyeLocator() { return g_eyeLocator; }
RecognitionScript& recognition() { return g_recognition; }
RecognitionOpsScript& recognitionOps() { return g_recognitionOps; }
void log(const std::string& call) { g_calls.push_back(call); }
int count(const std::string& call) { return static_cast<int>(std::count(g_calls.begin(), g_calls.end(), call)); }

std::string key(const char* engine, uint32_t key)
{
    // Holds 47 characters and the terminator; snprintf cuts a longer text.
    char text[48];
    std::snprintf(text, sizeof text, "%s 0x%x", engine, key);
    return text;
}

}  // namespace stub
