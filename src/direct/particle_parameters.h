#pragma once

// The parameters of a particle system: what follows a "pclsRIB" member in a
// cast command, kept with the member in the cast table.

#include <string>

namespace vorn {

struct ParticleParameters {
    static constexpr int kMaxParticles = 727;  // slots of a system, at most
    static constexpr int kMaxCount = 32767;    // particles per emission period, at most
    static constexpr int kFrameLimit = 1000000000;  // |first frame|, |start frame|
    static constexpr float kMaxValue = 1.0e6f;      // |every number|
    static constexpr int kMaxPeriod = 100000;       // frames of the emission period B..C

    enum class Source { Point = 1, Area = 2 };

    std::string name;  // the system's name, quotes kept: the atom of its emitter part
    int count = 10;        // A: particles released per emission period
    int firstFrame = 1;    // B: emission starts
    int startFrame = 10;   // C: the system appears; the emission period is B..C
    Source source = Source::Point;
    float corners[4][3] = {};  // an area source's corners
    bool notRandom = false;
    float initPDev = 0.5f;
    float initVDev = 0.5f;
    int maxParticles = kMaxParticles;
    int bangPeriod = 32767;  // emission goes on while frame < C + bangPeriod
    int lifetime = 32767;    // frames a particle lives
    float velocity = 1.0f;
    float sizeFactor = 1.0f;
    float initBias[3] = {0, 0, 0};
    float moveVDev = 0;
    float gravity[3] = {0, 0, 0};
    float color[3] = {1, 1, 1};
    bool constantShader = false;
};

}  // namespace vorn
