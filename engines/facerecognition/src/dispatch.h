// The workers that Process and the entry functions call, reached through one
// table so that tests can put recorders in their place and check which worker
// each operation reaches with which settings.
#ifndef OSTREL_FACERECOGNITION_DISPATCH_H
#define OSTREL_FACERECOGNITION_DISPATCH_H

#include "operations.h"

struct FrWorkers {
    decltype(&Clustering) clustering;
    decltype(&ExtractFeatureNorm) extractFeatureNorm;
    decltype(&mergeClusterAlgo_kernel) mergeClusterAlgoKernel;
    decltype(&appendClusterInfo) appendInfo;
    decltype(&updateClusterInfo) updateInfo;
    decltype(&kernelBasedFR) kernelFR;
    decltype(&manualClusterMerge) manualMerge;
    decltype(&kernelBasedFRFromClusterID) frFromClusterId;
    decltype(&kernelBasedFRFromFeatureVec) frFromFeatureVec;
    decltype(&reCalculateClusterInfo) recalculateInfo;
    decltype(&deleteClusterInfo) deleteInfo;
    decltype(&reCalcClusterInfo) recalcInfo;
};

// Holds the real workers; only tests change it.
extern FrWorkers frWorkers;

#endif
