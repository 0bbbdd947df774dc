/*
 * Stub engines for the face library's tests: shared libraries with the real
 * engines' create functions and entry points (same names), whose results,
 * failures and observations are scripted through the controls below. Every
 * call on a handle is logged in order, e.g. "FD.Prepare", "EL.Set 0x20000002",
 * "FR.Process", "EL.Close". Instances and work buffers come from libtkf, so its
 * failure injection and block counts apply to the stubs too.
 */
#ifndef FACECORE_STUB_ENGINES_H
#define FACECORE_STUB_ENGINES_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ostrel/component.h"
#include "ostrel/facerecognition.h"

#define STUB_API __attribute__((visibility("default")))

namespace stub {

struct DetectorScript {
    // Scripted statuses.
    OstrelStatus prepare = ENGINE_OK;
    OstrelStatus process = ENGINE_OK;
    OstrelStatus getCount = ENGINE_OK;  // a failing GetConfig writes nothing
    OstrelStatus getRects = ENGINE_OK;
    // The faces reported after Process (inclusive corners).
    std::vector<FaceRect> faces;
    // When set, GetConfig reports this count in place of faces.size().
    bool overrideCount = false;
    int32_t count = 0;
    // When set, the face array's address is reported as null.
    bool nullRects = false;

    // Observed at Process.
    int processCalls = 0;
    TKF_FRAMEBUFFERTYPE input{};
    TKF_FRAMEBUFFERTYPE output{};
    bool outputGiven = false;
    std::vector<uint8_t> pixels;  // 3 * width * height bytes read from the input
};

struct EyeLocatorScript {
    std::map<uint32_t, OstrelStatus> setStatus;  // per key; missing keys succeed
    OstrelStatus prepare = ENGINE_OK;
    OstrelStatus process = ENGINE_OK;
    OstrelStatus getPairs = ENGINE_OK;
    OstrelStatus getCount = ENGINE_OK;
    bool eyesFound = true;  // false: the count reads 0 after Process
    EyePair eyes{0, 0, 0, 0};

    // Settings as stored, and what Process read through the kept rectangle address.
    int32_t width = 0;
    int32_t height = 0;
    int32_t faceCount = 0;
    const void* rectsAddress = nullptr;
    FaceRect rectAtProcess{0, 0, 0, 0};
    const void* pairsAddress = nullptr;  // the eye pair array handed out by GetConfig
    TKF_FRAMEBUFFERTYPE input{};
};

struct RecognitionScript {
    std::map<uint32_t, OstrelStatus> setStatus;
    OstrelStatus prepare = ENGINE_OK;
    OstrelStatus process = ENGINE_OK;  // returned after the record is written
    NormFData record{};                // written to the output address by operation 8

    // Settings as stored, and what Process read through the eye pair address.
    int32_t operation = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t faceCount = 0;
    void* outputAddress = nullptr;
    const void* eyesAddress = nullptr;
    EyePair eyesAtProcess{0, 0, 0, 0};
};

// The database operations of the stub recognition engine (every operation
// code but 8): SetConfig accepts every key of the protocol (value keys read one
// int32, a float32 for the threshold; pointer keys keep the address), and
// Process records the operation and what it was handed, runs the hook, and
// writes the scripted matches of operations 17 and 18.
struct RecognitionOpsScript {
    std::map<int32_t, OstrelStatus> process;  // per operation; missing ones succeed
    // Run at Process with the operation and the connection of key 2 (a
    // QSqlDatabase*); a non-zero result is returned in place of the scripted one.
    std::function<OstrelStatus(int32_t operation, void* db)> hook;
    // Written into the match slots (key 30, key 33) by operations 17 and 18,
    // at most key 31 of them, when the status is 0.
    std::vector<int32_t> matchIds;
    std::vector<float> matchScores;

    // Observed: the operations processed, in order, and per Process the
    // settings then stored (value keys as int32, key 8 as its float bits).
    std::vector<int32_t> operations;
    std::map<uint32_t, int32_t> values;
    std::map<uint32_t, void*> addresses;
    float threshold = 0.0f;
    std::vector<int32_t> lastList;        // key 12 x key 13 at the last Process
    std::vector<int32_t> lastCandidates;  // key 23 x key 26 at the last Process
};
STUB_API RecognitionOpsScript& recognitionOps();

STUB_API void reset();  // clears the log and every script
STUB_API std::vector<std::string>& calls();
STUB_API DetectorScript& detector();
STUB_API EyeLocatorScript& eyeLocator();
STUB_API RecognitionScript& recognition();
STUB_API void log(const std::string& call);
// Number of logged calls equal to `call`.
STUB_API int count(const std::string& call);
STUB_API std::string key(const char* engine, uint32_t key);

}  // namespace stub

#endif
