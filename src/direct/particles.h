#pragma once

// Particle systems: the cast members of format "pclsRIB". An emitter (a
// point, or a quadrilateral area) releases particles that fly on with their
// velocity, gravity and random jitter; every frame writes each live particle
// as a small four-sided cone along its velocity, in RIB or in DXF.
//
// One ParticleSystems object serves one direction run: it owns the random
// generator, every system's particle slots and the motion files of the
// systems carried by a linked figure. Each particle member advances its own
// system once per frame.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/geometry/matrix.h"
#include "core/rib/atom_heap.h"
#include "direct/particle_parameters.h"

namespace vorn {

class BatchContext;
class FigureDirector;
class MotionReader;
class RibWriter;

// Reads the parameters that follow a "pclsRIB" member in a cast command
// (the system's quoted name, up to three integers, the source type and the
// options). On an error the message is logged, the rest of the command is
// skipped and false returned.
bool readParticleParameters(BatchContext& ctx, ParticleParameters& out);

// The run's random numbers: a 32-bit linear congruential generator, state =
// state * 22695477 + 1, each draw (state >> 16) & 0x7FFF.
class ParticleRandom {
public:
    void seed(std::uint32_t state) { state_ = state; }
    int draw() {
        state_ = state_ * 22695477u + 1u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }
    // In [-1, 1).
    float signedUnit() { return static_cast<float>(draw() - 16384) / 16384.0f; }
    // In [0, 1].
    float unit() { return static_cast<float>(draw()) / 32767.0f; }

private:
    std::uint32_t state_ = 1;
};

struct Particle {
    float position[3];
    float velocity[3];
    float size;
    float life;  // frames left; 0: dead
};

// The twelve points of a particle's cone (four triangles of three corners).
void conePoints(const Particle& particle, float points[12][3]);

// How the particles of a frame are written.
enum class ParticleOutput { Rib, Dxf };

class ParticleSystems {
public:
    ParticleSystems(BatchContext& ctx, FigureDirector& figures);
    ~ParticleSystems();
    ParticleSystems(const ParticleSystems&) = delete;
    ParticleSystems& operator=(const ParticleSystems&) = delete;

    // Prepares the systems of the cast's particle members: seeds the
    // generator with 1, gives each system carried by a figure its
    // "particles" motion entry and opens it. False (reported) ends the run.
    bool start();
    bool any() const { return !systems_.empty(); }
    // DXF output: the job selected outformat ".dxf" and every member is a
    // particle member.
    bool writesDxf() const;

    // Brings member `m`'s system to the current frame: the pre-roll when it
    // first appears, then one step (and emission) per frame. False
    // (reported) fails the frame.
    bool advance(int m);
    // Writes member `m`'s live particles: the colour (and the constant
    // shader) and one cone per particle in RIB, or 3DFACEs in DXF.
    void write(int m, ParticleOutput output, RibWriter& writer) const;

    // Frees the slots and closes the motion files.
    void finish();

    // Read access for checks: the slots of member m's system and how many
    // particles it released.
    const std::vector<Particle>& slots(int m) const;
    std::int64_t released(int m) const;

private:
    struct System;
    bool emit(System& s, std::int64_t fromFrame, std::int64_t toFrame);
    void release(System& s, const float q1[4][3], const float q0[4][3]);
    void step(System& s);
    void emitterCorners(System& s, std::int64_t relativeFrame, float out[4][3]);
    System* systemOf(int m);
    const System* systemOf(int m) const;

    BatchContext& ctx_;
    FigureDirector& figures_;
    ParticleRandom random_;
    std::vector<std::unique_ptr<System>> systems_;
};

}  // namespace vorn
