/*
 * Reads a particle member's parameters from a cast command, then runs its particle system frame by
 * frame and writes each live particle as a cone. readParticleParameters checks the name, counts,
 * frames, source and options into a ParticleParameters held with the cast member.
 * ParticleSystems::start builds one System per particle member, pointing at those parameters. Each
 * frame, advance brings a system to the current frame: a pre-roll the first time, then step and
 * emit. emit paces calls to release, which fills a ring of slots. write turns each live slot into
 * conePoints output. All systems share one random generator that start seeds, so results depend on
 * the order of calls across members and frames.
 */
#include "direct/particles.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "core/batch_context.h"
#include "core/converter_table.h"
#include "core/rib/number_format.h"
#include "core/rib/number_scan.h"
#include "core/rib/rib_writer.h"
#include "core/statement_args.h"
#include "direct/cast_table.h"
#include "direct/linked_figures.h"

namespace vorn {

// ---- the parameters of a cast command

namespace {


// Names, the source type and every option word arrive as string tokens with their quotes.
bool isQuoted(const Token& t) { return t.is(TokenKind::String); }

// Reports `format` with the token's text and skips the rest of the command;
// a token that cannot be a parameter (the next command's word) is left for
// the command-file reader.
bool refuse(BatchContext& ctx, const char* format, const Token& found) {
    const std::string text(found.text());
    ctx.log.printf(format, text.c_str());
    // A non-empty token is put back only if it is neither a parameter token nor a closing bracket.
    // A command word therefore survives skipParameters, while a stray value or ] is consumed with
    // the rest.
    if (found && !isParameterToken(found) && !found.is(TokenKind::CloseBracket)) ctx.lexer.ungetToken();
    skipParameters(ctx);
    // Always false, so every reader can end with return refuse(...).
    return false;
}

// Like refuse, but the offending value has already been consumed, so nothing is put back; `option`
// names the parameter in the message.
bool outOfRange(BatchContext& ctx, std::string_view option, const Token& found) {
    const std::string word(option);
    const std::string text(found.text());
    ctx.log.printf("Particle parameter %s out of range: %s", word.c_str(), text.c_str());
    skipParameters(ctx);
    return false;
}

// A number in the range every particle parameter keeps to.
bool finiteValue(float v) { return std::isfinite(v) && std::fabs(v) <= ParticleParameters::kMaxValue; }

// The readers below return false after a reported error.
class ParameterReader {
public:
    explicit ParameterReader(BatchContext& ctx) : ctx_(ctx), lexer_(ctx.lexer) {}

    // Takes one Word token as a float. A non-number is refused, and an infinite, NaN or beyond
    // ±1e6 number is reported against the current option; `value` changes only on success.
    bool number(float& value) {
        const Token t = lexer_.nextToken();
        float v = 0;
        if (!t.is(TokenKind::Word) || !scanFloat(t.text(), v)) {
            return refuse(ctx_, "Number expected in cast, but found %s", t);
        }
        if (!finiteValue(v)) return outOfRange(ctx_, option_, t);
        value = v;
        return true;
    }
    // A number not below zero.
    bool amount(float& value) {
        // Example: "initpdev" -0.5 passes number but is reported out of range, and the command is
        // skipped; 0 is accepted.
        if (!number(value)) return false;
        if (value >= 0) return true;
        ctx_.log.printf("Particle parameter %s out of range: %f", std::string(option_).c_str(), value);
        skipParameters(ctx_);
        return false;
    }
    // Integers get no range check here; `token` is handed back so the caller can quote its text in
    // its own messages.
    bool integer(int& value, Token& token) {
        token = lexer_.nextToken();
        int v = 0;
        if (!token.is(TokenKind::Word) || !scanInt(token.text(), v)) {
            return refuse(ctx_, "Number expected in cast, but found %s", token);
        }
        value = v;
        return true;
    }
    bool open() {
        const Token t = lexer_.nextToken();
        return t.is(TokenKind::OpenBracket) || refuse(ctx_, "[ expected in cast, but found %s", t);
    }
    bool close() {
        const Token t = lexer_.nextToken();
        return t.is(TokenKind::CloseBracket) || refuse(ctx_, "] expected in cast, but found %s", t);
    }
    // "[ x y z ]".
    bool triple(float* values) {
        // Stops at the first failure, which has already been reported and has skipped the command.
        // Values read before the failure stay written in the array.
        return open() && number(values[0]) && number(values[1]) && number(values[2]) && close();
    }
    // The view is kept, not copied: the string it names must outlive every read that may report
    // it.
    void setOption(std::string_view option) { option_ = option; }

private:
    BatchContext& ctx_;
    RibLexer& lexer_;
    std::string_view option_;
};

// Reads quoted option words until a token that isn't a string, which ends the options
// successfully. Options are optional and may repeat, with the last value winning, except that
// maxparticles can only shrink.
bool readOptions(BatchContext& ctx, ParticleParameters& p) {
    RibLexer& lexer = ctx.lexer;
    ParameterReader read(ctx);
    for (;;) {
        Token t = lexer.nextToken();
        if (!isQuoted(t)) {
            // An empty token (end of input) is not put back.
            if (t) lexer.ungetToken();
            return true;
        }
        const std::string word(t.text());
        // `word` lives to the end of this iteration, which covers every read that can report the
        // option.
        read.setOption(word);
        bool ok = true;
        if (word == "\"notrandom\"") {
            p.notRandom = true;
        } else if (word == "\"constantshader\"") {
            p.constantShader = true;
        } else if (word == "\"initpdev\"") {
            ok = read.amount(p.initPDev);
        } else if (word == "\"initvdev\"") {
            ok = read.amount(p.initVDev);
        } else if (word == "\"movevdev\"") {
            ok = read.amount(p.moveVDev);
        } else if (word == "\"sizefactor\"") {
            ok = read.amount(p.sizeFactor);
        } else if (word == "\"velocity\"") {
            ok = read.number(p.velocity);
        } else if (word == "\"initbias\"") {
            ok = read.triple(p.initBias);
        } else if (word == "\"gravity\"") {
            ok = read.triple(p.gravity);
        } else if (word == "\"color\"") {
            ok = read.triple(p.color);
        } else if (word == "\"maxparticles\"") {
            Token value;
            int n = 0;
            ok = read.integer(n, value);
            const std::string text(value.text());
            // A limit not below the current one (727, or less given earlier)
            // is refused, and so is an empty ring; the limit is kept.
            if (ok && n >= p.maxParticles) {
                // A refused limit is logged but leaves ok true, so option reading goes on.
                // Example: 800 against the default 727 is too large; 100 then 200 keeps 100, since
                // 200 is not below 100.
                ctx.log.printf("Maxparticles too large: %s", text.c_str());
            } else if (ok && n <= 0) {
                ctx.log.printf("Maxparticles too small: %s", text.c_str());
            } else if (ok) {
                p.maxParticles = n;
            }
        } else if (word == "\"bangperiod\"" || word == "\"lifetime\"") {
            Token value;
            int n = 0;
            ok = read.integer(n, value);
            // A negative lifetime would never count down to 0.
            if (ok && word == "\"lifetime\"" && n < 0) return outOfRange(ctx, word, value);
            // bangperiod takes any integer. A bangperiod of 0 or less stops emission as soon as
            // the system appears, because emission needs frame < C + bangperiod.
            if (ok) (word == "\"lifetime\"" ? p.lifetime : p.bangPeriod) = n;
        } else {
            // Any other quoted word ends the whole command.
            return refuse(ctx, "Unknown paramater %s for cast", t);
        }
        if (!ok) return false;
    }
}

}  // namespace

// Parses into a local copy and assigns `out` only at the end, so a refused command leaves `out` as
// it was.
bool readParticleParameters(BatchContext& ctx, ParticleParameters& out) {
    RibLexer& lexer = ctx.lexer;
    ParticleParameters p;
    Token t = lexer.nextToken();
    if (!isQuoted(t)) return refuse(ctx, "Not a particle object: %s", t);
    p.name = std::string(t.text());

    // Up to three integers: A, B, C; C defaults to A.
    int numbers[3] = {p.count, p.firstFrame, 0};
    // `given` counts the leading integers present. Each must be a Word starting with a digit or
    // '-'; anything else is put back and ends the list.
    int given = 0;
    for (; given < 3; ++given) {
        t = lexer.nextToken();
        const std::string_view text = t.text();
        if (!t.is(TokenKind::Word) || text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '-')) {
            if (t) lexer.ungetToken();
            break;
        }
        scanInt(text, numbers[given]);
    }
    p.count = numbers[0];
    p.firstFrame = numbers[1];
    // Example: "sys" 20 5 gives count 20, first frame 5 and, with C missing, start frame 20. "sys"
    // alone keeps count 10, first frame 1 and start frame 10.
    p.startFrame = given >= 3 ? numbers[2] : p.count;
    // A count of 0 is allowed; such a system releases nothing.
    if (p.count < 0 || p.count > ParticleParameters::kMaxCount) {
        ctx.log.printf("Particle count %d out of range (0 to %d)", p.count, ParticleParameters::kMaxCount);
        skipParameters(ctx);
        return false;
    }
    constexpr int kLimit = ParticleParameters::kFrameLimit;
    if (p.firstFrame < -kLimit || p.firstFrame > kLimit || p.startFrame < -kLimit || p.startFrame > kLimit) {
        ctx.log.printf("Particle frames %d to %d out of range", p.firstFrame, p.startFrame);
        skipParameters(ctx);
        return false;
    }
    // The emission period B..C must hold a frame: the releases are paced by
    // its length.
    if (p.startFrame < p.firstFrame) {
        ctx.log.printf("Particle emission period %d to %d is empty", p.firstFrame, p.startFrame);
        skipParameters(ctx);
        return false;
    }
    // Its frames are all simulated when the system appears.
    if (static_cast<long long>(p.startFrame) - p.firstFrame + 1 > ParticleParameters::kMaxPeriod) {
        ctx.log.printf("Particle emission period %d to %d longer than %d frames", p.firstFrame, p.startFrame,
                       ParticleParameters::kMaxPeriod);
        skipParameters(ctx);
        return false;
    }

    // The source word is required; anything else, an option word included, is refused.
    t = lexer.nextToken();
    if (t.text() == "\"pointsource\"") {
        p.source = ParticleParameters::Source::Point;
    } else if (t.text() == "\"areasource\"") {
        p.source = ParticleParameters::Source::Area;
        // An area source takes [, then twelve numbers (four corners of x y z in order), then ];
        // each number is range checked like an option value.
        ParameterReader read(ctx);
        read.setOption("\"areasource\"");
        if (!read.open()) return false;
        for (auto& corner : p.corners) {
            for (float& v : corner) {
                if (!read.number(v)) return false;
            }
        }
        if (!read.close()) return false;
    } else {
        return refuse(ctx, "Unknown particles type: %s", t);
    }
    if (!readOptions(ctx, p)) return false;
    out = std::move(p);
    return true;
}

// ---- cones

namespace {

// The unit cone, apex along -z: four triangles.
constexpr float kConeCorners[12][3] = {
    {0.25f, -0.13f, 0.5f},  {0.0f, 0.14f, 0.5f},    {-0.25f, -0.13f, 0.5f},
    {0.25f, -0.13f, 0.5f},  {-0.25f, -0.13f, 0.5f}, {0.0f, 0.0f, -0.5f},
    {0.25f, -0.13f, 0.5f},  {0.0f, 0.0f, -0.5f},    {0.0f, 0.14f, 0.5f},
    {-0.25f, -0.13f, 0.5f}, {0.0f, 0.14f, 0.5f},    {0.0f, 0.0f, -0.5f},
};

}  // namespace

// Turns the unit cone by the angle between the z axis and the velocity, about their common
// perpendicular (-dy, dx, 0). The scaled result is then placed at the particle's position.
void conePoints(const Particle& particle, float points[12][3]) {
    float d[3] = {particle.velocity[0], particle.velocity[1], particle.velocity[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero velocity is left unnormalised, which avoids dividing by zero.
    if (length != 0) {
        for (float& c : d) c /= length;
    }
    const float root = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    // root is the sine of the angle from the z axis, and asin covers only 0 to 90 degrees, so a
    // direction with dz <= 0 takes the supplement. Example: (0.6, 0, -0.8) gives asin(0.6) ≈ 36.9,
    // then 143.1 degrees. The root >= 1 test keeps rounding from feeding asin a value above 1.
    float angle = root >= 1 ? kPi / 2 : std::asin(root);
    if (d[2] <= 0) angle = kPi - angle;
    const Mat4 r = rotationMatrix(angle * 180.0f / kPi, -d[1], d[0], 0.0f);
    // The unit cone is 1 long in z, so size 1 gives a cone 2 units long.
    const float scale = 2 * particle.size;
    for (int i = 0; i < 12; ++i) {
        const float* v = kConeCorners[i];
        for (int j = 0; j < 3; ++j) {
            // Row vector times the matrix: column j of the rotation, plus element 12 + j as
            // translation.
            const float rotated = v[0] * r[static_cast<std::size_t>(j)] + v[1] * r[static_cast<std::size_t>(4 + j)] +
                                  v[2] * r[static_cast<std::size_t>(8 + j)] + r[static_cast<std::size_t>(12 + j)];
            points[i][j] = particle.position[j] + scale * rotated;
        }
    }
}

// ---- the systems of a run

struct ParticleSystems::System {
    // Points into the cast member's parameters, so that member must stay in place for the run.
    const ParticleParameters* p = nullptr;
    // The member's index in the cast table; systemOf searches by it.
    int member = 0;
    Atom emitter = 0;  // the system's atom: the part that carries the emitter
    std::unique_ptr<MotionReader> motion;  // its "particles" motion entry, if any
    // A ring of maxParticles slots, allocated when the system first appears.
    std::vector<Particle> slots;
    // Total releases so far, never capped; the next slot is released % maxParticles.
    std::int64_t released = 0;
    bool initialised = false;
    std::int64_t simulated = 0;  // the last frame simulated
};

namespace {

// Frames a system simulates at once when it first appears after its start
// frame (a run whose frame base lies beyond it), at most.
constexpr std::int64_t kMaxCatchUp = 1000;

}  // namespace

ParticleSystems::ParticleSystems(BatchContext& ctx, FigureDirector& figures) : ctx_(ctx), figures_(figures) {}

ParticleSystems::~ParticleSystems() = default;

// Seeding with 1 on each start makes every run draw the same sequence. Because all systems share
// the generator, adding or reordering particle members changes every later draw.
bool ParticleSystems::start() {
    CastDescription& d = castOf(ctx_);
    random_.seed(1);
    systems_.clear();
    // The "particles" motion entries, in order: the systems carried by a
    // figure take them one after the other.
    std::vector<const MotionEntry*> entries;
    for (const MotionEntry& e : d.motions.entries) {
        if (e.mark == MotionEntry::Mark::Particles) entries.push_back(&e);
    }
    std::size_t nextEntry = 0;
    // Members are numbered from 1. Each linked particle member takes the next unused "particles"
    // entry, so the n-th linked member gets the n-th entry; one left without an entry runs with no
    // motion file.
    for (int m = 1; m < d.casts.castCount; ++m) {
        const CastMember& member = d.casts.members[static_cast<std::size_t>(m)];
        if (member.kind != CastKind::Particles) continue;
        auto s = std::make_unique<System>();
        s->p = &member.particles;
        s->member = m;
        s->emitter = ctx_.heap->intern(member.particles.name);
        if (!member.linkTarget.empty() && nextEntry < entries.size()) {
            s->motion = std::make_unique<MotionReader>(ctx_, entries[nextEntry++]->file);
            // A failed open returns at once, leaving the systems built so far in systems_.
            if (!s->motion->openForRun()) return false;
        }
        systems_.push_back(std::move(s));
    }
    return true;
}

// True only when a converter writes .dxf, the job's formats include it, and the cast has members,
// all of them particles; one other member means no DXF.
bool ParticleSystems::writesDxf() const {
    const CastDescription& d = castOf(ctx_);
    const ConverterEntry* dxf = ctx_.converters.byOutformat(".dxf");
    if (dxf == nullptr || !ctx_.formats.has(*dxf) || d.casts.memberCount() == 0) return false;
    for (int m = 1; m < d.casts.castCount; ++m) {
        if (d.casts.members[static_cast<std::size_t>(m)].kind != CastKind::Particles) return false;
    }
    return true;
}

// Linear search. It returns nullptr for a member without a system, which advance and write treat
// as nothing to do.
ParticleSystems::System* ParticleSystems::systemOf(int m) {
    for (auto& s : systems_) {
        if (s->member == m) return s.get();
    }
    return nullptr;
}

const ParticleSystems::System* ParticleSystems::systemOf(int m) const {
    for (const auto& s : systems_) {
        if (s->member == m) return s.get();
    }
    return nullptr;
}

const std::vector<Particle>& ParticleSystems::slots(int m) const {
    // The function-local empty vector gives a reference that stays valid for a member with no
    // system.
    static const std::vector<Particle> kNone;
    const System* s = systemOf(m);
    return s != nullptr ? s->slots : kNone;
}

std::int64_t ParticleSystems::released(int m) const {
    const System* s = systemOf(m);
    return s != nullptr ? s->released : 0;
}

// The emitter's corners in relative frame `frame`: an area source's
// corners (a point source's point four times), carried by the emitter
// part's matrix.
void ParticleSystems::emitterCorners(System& s, std::int64_t frame, float out[4][3]) {
    const ParticleParameters& p = *s.p;
    // The part matrix is taken at the relative frame g (frame B is 1), not at the run's frame.
    const Mat4 m = figures_.partMatrix(static_cast<int>(frame), s.emitter, s.member);
    for (int c = 0; c < 4; ++c) {
        float v[3] = {0, 0, 0};
        // A point source transforms the origin, so all four rows hold the matrix's translation.
        if (p.source == ParticleParameters::Source::Area) {
            for (int j = 0; j < 3; ++j) v[j] = p.corners[c][j];
        }
        for (int j = 0; j < 3; ++j) {
            out[c][j] = v[0] * m[static_cast<std::size_t>(j)] + v[1] * m[static_cast<std::size_t>(4 + j)] +
                        v[2] * m[static_cast<std::size_t>(8 + j)] + m[static_cast<std::size_t>(12 + j)];
        }
    }
}

// Releases for relative frames f..e so that, after frame g, ceil(count * g / period) particles
// have been released in all. Example: count 10, B 1, C 5 gives period 5. g 1 releases 2 (k 0 and
// 1, since 0 and 5 are below 10), and g 5 brings the total to 10. Past C the same rate, 2 per
// frame, continues.
bool ParticleSystems::emit(System& s, std::int64_t fromFrame, std::int64_t toFrame) {
    const ParticleParameters& p = *s.p;
    const std::int64_t first = p.firstFrame;
    const std::int64_t f = fromFrame - first + 1;
    const std::int64_t e = toFrame - first + 1;
    const std::int64_t period = static_cast<std::int64_t>(p.startFrame) - first + 1;  // >= 1
    std::int64_t k = s.released;
    int figureCounter = 0;
    // Reads the motion file at absolute frame B - 1 + relative, passing true only for relative
    // frame 1.
    auto readMotion = [&](std::int64_t relative) {
        if (!s.motion) return;
        figureCounter = 0;
        s.motion->readFrame(static_cast<int>(first - 1 + relative), relative == 1, false, figureCounter);
    };
    // Only the pre-roll, which starts at relative 1, reads that frame itself; a later call's first
    // frame was read as g + 1 by the call before.
    if (f == 1) readMotion(1);
    float q0[4][3];
    float q1[4][3];
    // q0 holds the emitter at relative frame g and q1 at g + 1. Releases are placed with q1, and a
    // point source's direction is q1 minus q0.
    emitterCorners(s, f, q0);
    for (std::int64_t g = f; g <= e; ++g) {
        readMotion(g + 1);
        emitterCorners(s, g + 1, q1);
        // k * period and count * g stay far inside 64 bits: the count is at
        // most 32767 and the frames at most 2e9 apart.
        while (k * period < static_cast<std::int64_t>(p.count) * g) {
            release(s, q1, q0);
            ++k;
            s.released = k;
        }
        for (int c = 0; c < 4; ++c) {
            for (int j = 0; j < 3; ++j) q0[c][j] = q1[c][j];
        }
    }
    s.released = k;
    return true;
}

namespace {

void normalizeInPlace(float* v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0) return;
    for (int j = 0; j < 3; ++j) v[j] /= length;
}

}  // namespace

// Overwrites slot released % maxParticles, so once the ring is full the oldest release is
// replaced. Example: maxParticles 100 and released 249 reuse slot 49. The number and order of
// random draws in each branch shapes the shared sequence.
void ParticleSystems::release(System& s, const float q1[4][3], const float q0[4][3]) {
    const ParticleParameters& p = *s.p;
    Particle& n = s.slots[static_cast<std::size_t>(s.released % p.maxParticles)];
    if (p.source == ParticleParameters::Source::Area) {
        const float u = random_.unit();
        const float t = random_.unit();
        for (int j = 0; j < 3; ++j) {
            // Bilinear point: u runs along corners 0-1 and 2-3, and t runs between those two
            // points. u = t = 1 lands on corner 0, and u = t = 0 on corner 3.
            const float a = (1 - u) * q1[1][j] + u * q1[0][j];
            const float b = (1 - u) * q1[3][j] + u * q1[2][j];
            const float jitter = random_.signedUnit() * p.initPDev;
            n.position[j] = jitter + (1 - t) * b + t * a;
        }
        const float e1[3] = {q1[1][0] - q1[0][0], q1[1][1] - q1[0][1], q1[1][2] - q1[0][2]};
        const float e2[3] = {q1[2][0] - q1[0][0], q1[2][1] - q1[0][1], q1[2][2] - q1[0][2]};
        // The area's normal, (corner 1 - corner 0) cross (corner 2 - corner 0); its sign follows
        // the corner order given in the command.
        float dir[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        normalizeInPlace(dir);
        for (int j = 0; j < 3; ++j) {
            const float jitter = random_.signedUnit() * p.initVDev;
            n.velocity[j] = jitter + dir[j] * p.velocity + p.initBias[j];
        }
        // Size lies in [0.5, 1.5] times sizefactor.
        n.size = (random_.unit() + 0.5f) * p.sizeFactor;
    } else {
        // A moving emitter shoots along its way.
        float dir[3] = {q1[0][0] - q0[0][0], q1[0][1] - q0[0][1], q1[0][2] - q0[0][2]};
        // Tested before normalising, because normalizeInPlace leaves a zero vector zero.
        const bool moved = dir[0] != 0 || dir[1] != 0 || dir[2] != 0;
        normalizeInPlace(dir);
        // notrandom takes no random draw; a still emitter then gives a velocity of initbias alone.
        if (p.notRandom) {
            for (int j = 0; j < 3; ++j) {
                n.position[j] = q1[0][j];
                n.velocity[j] = dir[j] * p.velocity + p.initBias[j];
            }
            n.size = p.sizeFactor;
        } else {
            for (int j = 0; j < 3; ++j) n.position[j] = random_.signedUnit() * p.initPDev + q1[0][j];
            if (!moved) {
                // A still emitter sends each particle in a random direction from the cube [-1,
                // 1)³, normalised, with no initvdev jitter.
                for (float& c : dir) c = random_.signedUnit();
                normalizeInPlace(dir);
                for (int j = 0; j < 3; ++j) n.velocity[j] = dir[j] * p.velocity + p.initBias[j];
            } else {
                for (int j = 0; j < 3; ++j) {
                    const float jitter = random_.signedUnit() * p.initVDev;
                    n.velocity[j] = jitter + dir[j] * p.velocity + p.initBias[j];
                }
            }
            n.size = (random_.unit() + 0.5f) * p.sizeFactor;
        }
    }
    n.life = static_cast<float>(p.lifetime);
}

// Moves every used slot one frame. moveVDev jitter draws three numbers per live particle, and only
// when moveVDev > 0. Gravity is added to the velocity before the position moves, so even the first
// step includes it. A dead slot stays where it is.
void ParticleSystems::step(System& s) {
    const ParticleParameters& p = *s.p;
    const bool gravity = p.gravity[0] != 0 || p.gravity[1] != 0 || p.gravity[2] != 0;
    // Slots past `released` have never been filled.
    const std::int64_t live = s.released < p.maxParticles ? s.released : p.maxParticles;
    for (std::int64_t i = 0; i < live; ++i) {
        Particle& n = s.slots[static_cast<std::size_t>(i)];
        // Life counts whole frames down from an integer lifetime, so the exact test reaches 0; a
        // lifetime of 0 leaves a particle dead from its release.
        if (n.life == 0) continue;
        for (int j = 0; j < 3; ++j) {
            if (p.moveVDev > 0) n.velocity[j] += random_.signedUnit() * p.moveVDev;
        }
        if (gravity) {
            for (int j = 0; j < 3; ++j) n.velocity[j] += p.gravity[j];
        }
        for (int j = 0; j < 3; ++j) n.position[j] += n.velocity[j];
        n.life -= 1;
    }
}

// Meant for increasing frames: a frame at or below the last simulated one does nothing, and
// skipped frames are made up by the loop.
bool ParticleSystems::advance(int m) {
    System* found = systemOf(m);
    if (found == nullptr) return true;
    System& s = *found;
    const ParticleParameters& p = *s.p;
    const std::int64_t frame = castOf(ctx_).frames.currentFrame;
    if (frame < p.startFrame) return true;
    std::int64_t from = s.simulated + 1;
    if (!s.initialised) {
        // The first frame of the system: every particle of the emission
        // period appears at once, then the frames since its start frame
        // (when the run began later) are simulated.
        if (frame - p.startFrame > kMaxCatchUp) {
            ctx_.log.printf("Particle system %s starts at frame %d: %lld frames to simulate before frame %lld "
                            "(at most %lld)",
                            p.name.c_str(), p.startFrame, static_cast<long long>(frame - p.startFrame),
                            static_cast<long long>(frame), static_cast<long long>(kMaxCatchUp));
            return false;
        }
        try {
            // Slots are allocated only here, so a system that never appears holds none.
            s.slots.assign(static_cast<std::size_t>(p.maxParticles), Particle{});
        } catch (const std::bad_alloc&) {
            ctx_.log.append("Cannot alloc pcls");
            return false;
        }
        // Pre-roll: all of B..C is emitted without stepping, so those particles stand at their
        // release points when the system first shows.
        if (!emit(s, p.firstFrame, p.startFrame)) return false;
        s.initialised = true;
        from = static_cast<std::int64_t>(p.startFrame) + 1;
    }
    // Emission runs for frames below C + bangPeriod. Example: C 10 and bangperiod 5 emit in frames
    // 11 to 14; the default 32767 runs to 32776.
    const std::int64_t emitsBefore = static_cast<std::int64_t>(p.startFrame) + p.bangPeriod;
    for (std::int64_t h = from; h <= frame; ++h) {
        // Existing particles move first and new ones are released after, so a new particle is
        // written at its release point.
        step(s);
        if (h < emitsBefore && !emit(s, h, h)) return false;
    }
    s.simulated = frame;
    return true;
}

// Writes nothing for a system not yet initialised. RIB gets the colour (inside an attribute block
// with a constant surface when constantshader is set) and four Polygon lines per live particle.
// DXF gets four 3DFACE entities per particle on layer "layer".
void ParticleSystems::write(int m, ParticleOutput output, RibWriter& writer) const {
    const System* s = systemOf(m);
    if (s == nullptr || !s->initialised) return;
    const ParticleParameters& p = *s->p;
    constexpr std::string_view kIndent = "            ";  // three units
    if (output == ParticleOutput::Rib) {
        if (p.constantShader) {
            writer.writeText(kIndent);
            writer.writeText("AttributeBegin\n");
        }
        writer.writef("%sColor %f %f %f\n", std::string(kIndent).c_str(), p.color[0], p.color[1], p.color[2]);
        if (p.constantShader) {
            writer.writeText(kIndent);
            writer.writeText("Surface \"constant\"\n");
        }
    }
    // Each line is built in `line` and written at once.
    char line[1024];
    // The same bound as step: only released slots are looked at.
    const std::int64_t live = s->released < p.maxParticles ? s->released : p.maxParticles;
    float points[12][3];
    for (std::int64_t i = 0; i < live; ++i) {
        const Particle& n = s->slots[static_cast<std::size_t>(i)];
        if (n.life == 0) continue;
        conePoints(n, points);
        if (output == ParticleOutput::Rib) {
            writer.writeText(kIndent);
            writer.writeText("# cone\n");
            for (int tri = 0; tri < 4; ++tri) {
                std::size_t at = 0;
                for (char c : std::string_view("            Polygon \"P\" [ ")) line[at++] = c;
                for (int c = 0; c < 3; ++c) {
                    for (int j = 0; j < 3; ++j) {
                        // Each coordinate is written by formatFixed6 and followed by a space.
                        at += formatFixed6(line + at, points[tri * 3 + c][j]);
                        line[at++] = ' ';
                    }
                }
                line[at++] = ']';
                line[at++] = '\n';
                writer.writeText(std::string_view(line, at));
            }
        } else {
            for (int tri = 0; tri < 4; ++tri) {
                writer.writeText("  0\n3DFACE\n  8\nlayer\n");
                // Corners 0, 1, 2 and the third again as corner 3.
                for (int c = 0; c < 4; ++c) {
                    const float* q = points[tri * 3 + (c < 3 ? c : 2)];
                    for (int j = 0; j < 3; ++j) {
                        std::size_t at = 0;
                        // DXF group codes 10 + c, 20 + c and 30 + c carry x, y and z of corner c.
                        // Example: y of corner 2 has code 22.
                        const int code = 10 * (j + 1) + c;
                        line[at++] = static_cast<char>('0' + code / 10);
                        line[at++] = static_cast<char>('0' + code % 10);
                        line[at++] = '\n';
                        at += formatFixed6(line + at, q[j]);
                        line[at++] = '\n';
                        writer.writeText(std::string_view(line, at));
                    }
                }
            }
        }
    }
    if (output == ParticleOutput::Rib && p.constantShader) {
        writer.writeText(kIndent);
        writer.writeText("AttributeEnd\n");
    }
}

// After this, start must run again before the systems can be used.
void ParticleSystems::finish() {
    for (auto& s : systems_) {
        if (s->motion) s->motion->close();
    }
    systems_.clear();
}

}  // namespace vorn
