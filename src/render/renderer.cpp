/*
 * Draws RIB scenes into a frame buffer and writes one BMP picture per World block. The interpreter
 * calls the Renderer's hooks (worldBegin, lightSource, mesh, quadric, the patch methods,
 * worldEnd). Geometry is moved to camera space, and quadrics and patches are tessellated into
 * polygons. Every polygon reaches drawPrepared, which either fills it at once through the
 * rasterizer, calling shade() back for each pixel, or records it with a snapshot ShadeState for
 * banded filling. Recorded polygons must be flushed before anything they depend on changes: a new
 * World block, its end, or a replaced texture. An optional FrameSchedule decides which blocks are
 * drawn and when their pictures are written; renderRibFile sets up the state and runs the
 * interpreter.
 */
#include "render/renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "core/attributes.h"
#include "core/geometry/quadric_tessellation.h"
#include "core/geometry/patch_tessellation.h"
#include "core/rib_interpreter.h"
#include "core/rib/text_util.h"
#include "core/transforms.h"

namespace vorn {
namespace {

// Used to bring the polar angle of texture type 12 into 0..1; the divisor 6.283184f in shadeWith
// is twice this value.
constexpr float kViewPi = 3.141592f;  // the view and texture constant

// Gives a at f = 0 and b at f = 1; for example lerp(2, 6, 0.25) gives 3.
float lerp(float a, float b, float f) { return (b - a) * f + a; }

// The first three entries of row r of a matrix stored row by row in 16 floats.
Vec3 rowOf(const Mat4& m, int r) {
    return {m[static_cast<std::size_t>(r * 4)], m[static_cast<std::size_t>(r * 4 + 1)],
            m[static_cast<std::size_t>(r * 4 + 2)]};
}

Vec3 direction(const Vec3& v, const Mat4& m) { return transformDirection(v, m); }

// Truncates rather than rounds, so 254.9 gives 254.
std::uint8_t toByte(float v) {
    if (!(v > 0)) return 0;  // negative and NaN
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace

// The picture starts at 320 by 240, with the view of the current field of view, until a Format or
// a projection change replaces them.
Renderer::Renderer(BatchContext& ctx, bool bits32) : ctx_(ctx), bits32_(bits32), rasterizer_(ctx.log) {
    setResolution(320, 240);
    resetView();
}

void Renderer::setResolution(int width, int height) { rasterizer_.setResolution(width, height); }

void Renderer::resetView() { rasterizer_.setView(ctx_.camera.fieldOfView); }

// Current transform followed by the camera transform, read at each call, so lights and texture
// frames keep the transform in force when they are declared.
Mat4 Renderer::objectToCamera() const {
    return matMul(ctx_.transforms.currentMatrix, ctx_.transforms.cameraMatrix);
}


// ---- frames -------------------------------------------------------------

bool Renderer::worldBegin(BatchContext& ctx) {
    // Polygons recorded for banding belong to the previous picture and must reach the buffer
    // before it is reused or reallocated.
    flushBands();
    FrameBuffer& buffer_ = rasterizer_.buffer();
    const int imageWidth_ = rasterizer_.imageWidth();
    const int imageHeight_ = rasterizer_.imageHeight();
    // The buffer is reallocated only when it is missing or its size is not twice the image size in
    // each direction.
    if (!buffer_.allocated() || buffer_.width() != 2 * imageWidth_ || buffer_.height() != 2 * imageHeight_) {
        if (!buffer_.allocate(imageWidth_, imageHeight_)) {
            ctx.log.printf("Cannot alloc %s", "zbuf (2)");
            return false;
        }
    }
    // A block drawn elsewhere leaves the buffer as it was.
    if (!drawing()) return true;
    Picture background;
    if (ctx.names.backgroundName.empty() || !loadPicture(ctx.names.backgroundName, background, ctx.log)) {
        // Without a background picture (or with one that cannot be read)
        // every block starts from an empty buffer, whatever was drawn before.
        buffer_.clear(kDepthEmpty, 0, 0, 0);
        return true;
    }
    // Each background pixel covers a 2 by 2 square of buffer pixels; buffer pixels beyond the
    // picture are set to black.
    for (int y = 0; y < buffer_.height(); ++y) {
        FramePixel* row = buffer_.row(y);
        for (int x = 0; x < buffer_.width(); ++x) {
            FramePixel& p = row[x];
            // Background depth is kept apart from kDepthEmpty, which is used when there is no
            // picture.
            p.depth = kDepthBackground;
            p.parity = 0;
            if (x < 2 * background.width && y < 2 * background.height) {
                p.red = static_cast<std::uint8_t>(samplePicture(background, x / 2, y / 2, 0));
                p.green = static_cast<std::uint8_t>(samplePicture(background, x / 2, y / 2, 1));
                p.blue = static_cast<std::uint8_t>(samplePicture(background, x / 2, y / 2, 2));
            } else {
                p.red = p.green = p.blue = 0;
            }
        }
    }
    return true;
}

bool Renderer::worldEnd(BatchContext& ctx) {
    // Recorded polygons must be filled before the picture is written.
    flushBands();
    // Slot 0 (ambient) and kind 1 lights outlive the block; kind 2 lights, declared after a
    // FrameBegin or inside a World block, are dropped here.
    for (std::size_t i = 1; i < lights_.size(); ++i) {
        if (lights_[i].kind == 2) lights_[i] = LightSlot{};
    }
    // Blocks are numbered from 0 in the order they end, drawn or not, so a schedule sees every
    // block of the file.
    const int world = worldsEnded_++;
    auto write = [&] {
        if (!rasterizer_.buffer().allocated()) return;
        if (!writeFrameBmp(outputName_, rasterizer_.buffer(), bits32_, ctx.log)) ctx.errorFlag = true;
    };
    if (schedule_ == nullptr) {
        write();
        return true;
    }
    // The schedule writes the picture through `write` when this renderer draws the block; a false
    // result from it stops interpretation.
    if (!schedule_->worldEnded(world, schedule_->draws(world), write)) ctx.stopRequested = true;
    return true;
}

void Renderer::display(BatchContext& ctx, std::string_view name) {
    std::string file = ctx.names.outputDir + std::string(name);
    // A listed picture extension is replaced by .bmp, so "a.tif" becomes "a.bmp" in the RIB file's
    // directory; other names are kept as given.
    for (std::string_view ext : {".pict", ".pct", ".pic", ".tif"}) {
        if (endsWithIgnoringCase(file, ext)) {
            file.replace(file.size() - ext.size(), ext.size(), ".bmp");
            break;
        }
    }
    outputName_ = file;
}

void Renderer::format(BatchContext& ctx, int width, int height) {
    // Sizes out of range are reported and the previous resolution stays in force.
    if (width < 1 || height < 1 || width > kMaxImageSize || height > kMaxImageSize) {
        ctx.log.printf("Format %d %d too large", width, height);
        return;
    }
    setResolution(width, height);
}

ConsumerPolicy Renderer::policy(const BatchContext&) const {
    ConsumerPolicy p;
    p.reportsFrames = true;
    p.collectsPolygons = true;
    p.welds = false;
    p.grouping = MeshGrouping::EachStatement;
    p.patches = PatchHandling::Tessellated;
    p.readsSurfaces = true;
    p.readsTextureCoordinates = true;
    p.readsFog = true;
    return p;
}

void Renderer::frameBegin(BatchContext&) { frameSeen_ = true; }

void Renderer::projectionChanged(BatchContext&) { resetView(); }

void Renderer::lightSource(BatchContext& ctx, const LightDescription& light) {
    // The colour is scaled by the intensity here; shader names are compared with their quotes
    // included.
    std::array<float, 3> color{light.color[0] * light.intensity, light.color[1] * light.intensity,
                               light.color[2] * light.intensity};
    if (light.shader == "\"ambientlight\"") {
        // The first ambient light of the job wins.
        if (lights_[0].kind == 0) {
            lights_[0].color = color;
            lights_[0].kind = 1;
        }
        return;
    }
    if (light.shader != "\"distantlight\"") {
        // Only ambient and distant lights are drawn: say so once per kind of
        // light, or a scene lit by others comes out dark without a word.
        if (std::find(ignoredLights_.begin(), ignoredLights_.end(), light.shader) == ignoredLights_.end()) {
            ignoredLights_.push_back(light.shader);
            ctx.log.printf("LightSource %s is not drawn: only ambientlight and distantlight are",
                           light.shader.c_str());
        }
        return;
    }
    // Kind 1 lights, declared before any FrameBegin and outside a World block, survive worldEnd;
    // every other light is kind 2 and lasts one block.
    int kind = (!frameSeen_ && !ctx.attributes.inWorld) ? 1 : 2;
    // Positions are fixed in camera space now, so later transform changes do not move the light.
    Mat4 m = objectToCamera();
    // Fills the first free slot after the ambient one; when every slot is taken the light is
    // dropped without a message.
    for (std::size_t i = 1; i < lights_.size(); ++i) {
        if (lights_[i].kind != 0) continue;
        lights_[i].color = color;
        lights_[i].kind = kind;
        lights_[i].from = transformPoint({light.from[0], light.from[1], light.from[2]}, m);
        lights_[i].to = transformPoint({light.to[0], light.to[1], light.to[2]}, m);
        return;
    }
}

// ---- textures -----------------------------------------------------------

bool Renderer::loadSurfacePicture(BatchContext& ctx, const std::string& file) {
    // Recorded polygons may use the picture this one replaces.
    flushBands();
    // Textures are keyed by the interned file name, so loading the same file again replaces its
    // entry.
    Atom atom = ctx.heap->intern(file);
    Texture t;
    if (!loadPicture(file, t.picture, ctx.log)) return false;
    Mat4 m = objectToCamera();
    // The texture frame: a is row 3 of the object-to-camera matrix, and b, c and d are a plus rows
    // 0, 1 and 2, fixed at load time for the projections in shadeWith.
    t.a = rowOf(m, 3);
    t.b = add(t.a, rowOf(m, 0));
    t.c = add(t.a, rowOf(m, 1));
    t.d = add(t.a, rowOf(m, 2));
    textures_[atom] = std::move(t);
    // The loaded picture becomes the current texture at once.
    texture_ = &textures_[atom];
    return true;
}

void Renderer::textureChanged(BatchContext& ctx) {
    // An atom with no loaded picture leaves no current texture, and texture shading then gives
    // black.
    auto it = textures_.find(ctx.shading.texture);
    texture_ = it != textures_.end() ? &it->second : nullptr;
}

bool Renderer::textureColor(const ShadeState& state, float u, float v, std::array<float, 3>& color) {
    color = {0, 0, 0};
    if (state.texture == nullptr || state.texture->picture.width <= 0 || state.texture->picture.height <= 0) {
        return false;
    }
    const Picture& pic = state.texture->picture;
    // Wrap 1 clamps to the edge, wrap 2 makes anything outside [0, 1) black, and other values
    // repeat by the fractional part: u = 1.25 on a 64-wide picture gives column 16, or 63 with
    // wrap 1.
    auto index = [](float value, int size, int wrap, bool& black) {
        if (wrap == 1) {
            if (value >= 1) return size - 1;
            if (value < 0) return 0;
        } else if (wrap == 2 && (value >= 1 || value < 0)) {
            black = true;
            return 0;
        }
        float f = value - std::floor(value);
        if (!(f >= 0)) f = 0;  // NaN
        int i = static_cast<int>(f * static_cast<float>(size));
        return std::clamp(i, 0, size - 1);
    };
    bool black = false;
    int x = index(u, pic.width, state.wrapS, black);
    int y = index(v, pic.height, state.wrapT, black);
    // Black still counts as a lookup: the caller gets zeros and true.
    if (black) return true;
    for (int c = 0; c < 3; ++c) color[static_cast<std::size_t>(c)] = static_cast<float>(samplePicture(pic, x, y, c));
    return true;
}

// ---- drawing ------------------------------------------------------------






Renderer::ShadeState Renderer::currentShadeState() const {
    const ShadingState& sh = ctx_.shading;
    ShadeState state;
    // shadingType_, set while fur and hairs are drawn, overrides the attribute's model when it is
    // non-negative.
    state.type = shadingType_ >= 0 ? shadingType_ : sh.model;
    state.color = sh.color;
    state.ka = sh.ka;
    state.kd = sh.kd;
    state.ks = sh.ks;
    state.wrapS = sh.wrapS;
    state.wrapT = sh.wrapT;
    state.intensity = intensity_;
    state.texture = texture_;
    // Lights and view are copied, so a recorded state keeps what held when its polygon was drawn.
    state.lights = lights_;
    state.fog = ctx_.fog;
    state.view = rasterizer_.view();
    return state;
}

namespace {

template <class T>
bool bitsEqual(const T& a, const T& b) {
    // Floats compare by bits, so a NaN equals an identical NaN while 0 and -0 differ.
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    } else if constexpr (std::is_same_v<T, Vec3>) {
        return bitsEqual(a[0], b[0]) && bitsEqual(a[1], b[1]) && bitsEqual(a[2], b[2]);
    } else {
        return a == b;
    }
}

}  // namespace

// Decides whether a recorded polygon can reuse the last band state; any difference in bits records
// a new one.
bool Renderer::sameBits(const ShadeState& a, const ShadeState& b) {
    if (a.type != b.type || !bitsEqual(a.color, b.color) || !bitsEqual(a.ka, b.ka) || !bitsEqual(a.kd, b.kd) ||
        !bitsEqual(a.ks, b.ks) || a.wrapS != b.wrapS || a.wrapT != b.wrapT || !bitsEqual(a.intensity, b.intensity) ||
        a.texture != b.texture || a.fog.on != b.fog.on || !bitsEqual(a.fog.color, b.fog.color) ||
        !bitsEqual(a.fog.distance, b.fog.distance)) {
        return false;
    }
    for (std::size_t i = 0; i < a.lights.size(); ++i) {
        const LightSlot& x = a.lights[i];
        const LightSlot& y = b.lights[i];
        if (x.kind != y.kind || !bitsEqual(x.color, y.color) || !bitsEqual(x.to, y.to) || !bitsEqual(x.from, y.from)) {
            return false;
        }
    }
    const Rasterizer::View& v = a.view;
    const Rasterizer::View& w = b.view;
    return bitsEqual(v.w1, w.w1) && bitsEqual(v.h1, w.h1) && bitsEqual(v.left, w.left) &&
           bitsEqual(v.bottom, w.bottom) && bitsEqual(v.bufferWidth, w.bufferWidth) &&
           bitsEqual(v.bufferHeight, w.bufferHeight);
}

// The types shadeWith handles; any other type is never banded, so its message comes from shade().
bool Renderer::definedType(int type) { return (type >= 0 && type <= 2) || (type >= 10 && type <= 13); }

// The rasterizer's per-pixel callback for immediate filling, shading with the state drawPrepared
// stored in shadeState_.
void Renderer::shade(FramePixel& pixel, float px, float py, float w, const float* nw, float s, float t) {
    if (shadeWith(shadeState_, pixel, px, py, w, nw, s, t)) return;
    // An undefined type is reported once per renderer; under a schedule the report goes out as a
    // once-only message.
    if (!undefinedReported_) {
        char text[64];
        std::snprintf(text, sizeof text, "Shading number %d undefined", shadeState_.type);
        if (schedule_ != nullptr) {
            schedule_->onceMessage(text);
        } else {
            ctx_.log.append(text);
        }
    }
    undefinedReported_ = true;
}

bool Renderer::shadeWith(const ShadeState& state, FramePixel& pixel, float px, float py, float w, const float* nw,
                         float s, float t) {
    const ShadeState& sh = state;
    const int type = state.type;
    const auto& lights_ = state.lights;
    const float intensity_ = state.intensity;
    Vec3 n{nw[0], nw[1], nw[2]};
    Vec3 normal = normalize(n);
    std::array<float, 3> c{0, 0, 0};
    // Camera-space point of the pixel, used for the view vector and for texture projection.
    const Vec3 point = state.view.cameraPoint(px, py, w);
    // Diffuse is the clamped cosine between the normal and the light direction (from minus to).
    // Specular is the cosine between the normal and the half vector, raised to the 64th power by
    // six squarings, so 0.9 gives about 0.0012.
    auto lightTerms = [&](const LightSlot& light, float& diff, float& spec) {
        Vec3 l = normalize(subtract(light.from, light.to));
        Vec3 v = normalize(negate(point));
        float nl = dot(normal, l);
        diff = nl > 0 ? nl : 0;
        Vec3 h = add(l, v);
        float nh = dot(normal, h);
        spec = 0;
        if (nh > 0) {
            float x = nh / length(h);
            for (int k = 0; k < 6; ++k) x *= x;
            spec = x;
        }
    };
    bool texture = false;
    switch (type) {
        case 0:
            c = sh.color;
            break;
        case 1: {
            // Lit from the viewer alone: a normal of (0, 0, -1) gives d = 1 and a colour of (ka +
            // kd) times the base colour.
            float d = std::max(0.0f, -normal[2]);
            for (std::size_t k = 0; k < 3; ++k) c[k] = (sh.ka + sh.kd * d * d) * sh.color[k];
            break;
        }
        case 2: {
            for (std::size_t k = 0; k < 3; ++k) c[k] = lights_[0].color[k] * sh.ka;
            // Light slots 1 to 3 are summed up to the first empty one; the sum is then tinted by
            // the base colour and scaled by the intensity.
            for (std::size_t i = 1; i < 4 && lights_[i].kind != 0; ++i) {
                float diff = 0, spec = 0;
                lightTerms(lights_[i], diff, spec);
                for (std::size_t k = 0; k < 3; ++k) c[k] += lights_[i].color[k] * (sh.ks * spec + sh.kd * diff);
            }
            for (std::size_t k = 0; k < 3; ++k) c[k] *= sh.color[k] * intensity_;
            break;
        }
        case 10:
        case 11:
        case 12:
        case 13: {
            texture = true;
            float u = s;
            float v = t;
            // Type 13 keeps the surface's s and t, and the others project the point onto the
            // texture frame. Type 10 is planar. Type 11 takes u from the angle around the frame
            // and v from the distance along d. Type 12 takes the same u and takes v from the angle
            // to d divided by kViewPi.
            if (type != 13 && state.texture != nullptr) {
                const Texture& tx = *state.texture;
                Vec3 pa = subtract(point, tx.a);
                Vec3 ba = subtract(tx.b, tx.a);
                Vec3 ca = subtract(tx.c, tx.a);
                Vec3 da = subtract(tx.d, tx.a);
                float a = dot(pa, ba) / lengthSquared(ba);
                float b = dot(pa, ca) / lengthSquared(ca);
                if (type == 10) {
                    u = a;
                    v = b;
                } else if (type == 11) {
                    u = std::atan2(-b, -a) / 6.283184f + 0.5f;
                    v = dot(pa, da) / lengthSquared(da);
                } else if (lengthSquared(pa) == 0) {
                    u = v = 0;
                } else {
                    u = std::atan2(-b, -a) / 6.283184f + 0.5f;
                    float cosine = -dot(pa, da) / (length(pa) * length(da));
                    v = std::acos(std::clamp(cosine, -1.0f, 1.0f)) / kViewPi;
                }
            }
            std::array<float, 3> texel;
            // Texels are in 0..255 and are lit only by the ambient slot and light slot 1.
            textureColor(state, u, v, texel);
            std::array<float, 3> acc{};
            float diff = 0, spec = 0;
            if (lights_[1].kind != 0) lightTerms(lights_[1], diff, spec);
            for (std::size_t k = 0; k < 3; ++k) {
                acc[k] = lights_[0].color[k] * sh.ka + lights_[1].color[k] * sh.kd * diff;
                c[k] = acc[k] * texel[k] * intensity_;
            }
            break;
        }
        default:
            return false;
    }
    if (state.fog.on) {
        // When w times the distance is 1, f = 1 - e^-1, so about 0.63 of the colour is fog.
        // Texture colours are already in 0..255, so the fog colour is scaled to match them.
        float f = 1.0f - std::exp(-1.0f / (w * state.fog.distance));
        float scale = texture ? 255.0f : 1.0f;
        for (std::size_t k = 0; k < 3; ++k) c[k] = state.fog.color[k] * scale * f + (1 - f) * c[k];
    }
    // Type 0 saturates each channel on its own, with no hue-keeping scale.
    if (type == 0) {
        pixel.red = toByte(c[0] * 255);
        pixel.green = toByte(c[1] * 255);
        pixel.blue = toByte(c[2] * 255);
        return true;
    }
    if (!texture) {
        for (float& v : c) v *= 255;
    }
    // For example (510, 255, 0) is scaled by 0.5 to (255, 127.5, 0) and stored as 255, 127, 0.
    float largest = std::max({c[0], c[1], c[2]});
    if (largest > 255) {
        // The hue is kept.
        for (float& v : c) v *= 255 / largest;
    }
    pixel.red = toByte(c[0]);
    pixel.green = toByte(c[1]);
    pixel.blue = toByte(c[2]);
    return true;
}

void Renderer::drawPolygon(int count) {
    // Each vertex's s and t are remapped bilinearly onto the four (s, t) corner pairs in k: s = t
    // = 0 gives (k[0], k[1]), s = 1 with t = 0 gives (k[2], k[3]), and s = 0 with t = 1 gives
    // (k[4], k[5]).
    const auto& k = ctx_.shading.corners;
    for (int i = 0; i < count; ++i) {
        RenderVertex& v = vertices_[i];
        float s = v.s;
        float t = v.t;
        v.s = lerp(lerp(k[0], k[2], s), lerp(k[4], k[6], s), t);
        v.t = lerp(lerp(k[1], k[3], s), lerp(k[5], k[7], s), t);
    }
    drawPrepared(count, true, false);
}

void Renderer::drawPrepared(int count, bool primitive, bool general) {
    // Geometry outside a World block has no picture to go to.
    if (count < 3 || !rasterizer_.buffer().allocated()) return;
    const int type = shadingType_ >= 0 ? shadingType_ : ctx_.shading.model;
    // A fur polygon first grows hairs, then is drawn again as type 2 or 13 at lower intensity, 0.5
    // for primitives and 0.3 for mesh faces; inHair_ keeps the hairs' own polygons out of this
    // branch.
    if (!inHair_ && (type == kModelPlasticFur || type == kModelPaintedPlasticFur)) {
        Vec3 n;
        Rasterizer::faceNormal(vertices_, count, false, n);
        growFur(vertices_, count);
        // Saved and restored, so the override lasts for this polygon only.
        int savedType = shadingType_;
        float savedIntensity = intensity_;
        shadingType_ = type == kModelPlasticFur ? 2 : 13;
        intensity_ = primitive ? 0.5f : 0.3f;
        drawPrepared(count, primitive, general);
        shadingType_ = savedType;
        intensity_ = savedIntensity;
        return;
    }
    // The fur above is grown all the same: its random numbers run through
    // the whole job.
    if (!drawing()) return;
    ShadeState state = currentShadeState();
    // With bands, polygons of defined types are projected now and recorded with an index into
    // bandStates_, to be filled later in bands_ parts through BandShader.
    if (bands_ > 1 && definedType(state.type)) {
        int n = 0;
        if (rasterizer_.prepare(vertices_, count, projected_, n) == Rasterizer::Fill::TooManyPoints) {
            ctx_.log.append("Too many points");
            ctx_.errorFlag = true;
        }
        // Nothing is left after projection, so no state is recorded.
        if (n == 0) return;
        // Consecutive polygons with identical states share one entry.
        if (bandStates_.empty() || !sameBits(bandStates_.back(), state)) bandStates_.push_back(std::move(state));
        banded_.add(rasterizer_.buffer(), projected_, n, general, static_cast<std::uint32_t>(bandStates_.size() - 1));
        // The record is kept to a bounded size: filled early, the pixels are
        // the same.
        if (banded_.vertexCount() >= kBandRecordVertices) flushBands();
        return;
    }
    // The message of an undefined shading type comes when its first pixel is
    // drawn, so the polygons before it are filled first.
    flushBands();
    shadeState_ = std::move(state);
    // Immediate filling calls shade() back for each pixel, using shadeState_.
    if (rasterizer_.fill(vertices_, count, general, *this) == Rasterizer::Fill::TooManyPoints) {
        ctx_.log.append("Too many points");
        ctx_.errorFlag = true;
    }
}

class Renderer::BandShader final : public RecordedShader {
public:
    // Holds the state list by reference; the index recorded with each polygon selects its state
    // through use().
    explicit BandShader(const std::vector<ShadeState>& states) : states_(states) {}
    void use(std::uint32_t state) override { state_ = &states_[state]; }
    void shade(FramePixel& pixel, float px, float py, float w, const float* nw, float s, float t) override {
        shadeWith(*state_, pixel, px, py, w, nw, s, t);
    }

private:
    const std::vector<ShadeState>& states_;
    const ShadeState* state_ = nullptr;
};

void Renderer::flushBands() {
    if (!banded_.empty()) {
        // bandStates_ is cleared after drawing, so state indices start again from 0 for the next
        // record.
        banded_.draw(rasterizer_.buffer(), bands_, [&] { return std::make_unique<BandShader>(bandStates_); });
    }
    bandStates_.clear();
}

bool Renderer::mesh(BatchContext& ctx, bool general, bool subdivision) {
    PolygonStore& store = ctx.polygons;
    // Subdivision meshes are refined sdmesh2poly times before drawing; a failed step ends the mesh
    // with its message.
    if (subdivision && ctx.flags.sdmesh2poly > 0) {
        for (int step = 0; step < ctx.flags.sdmesh2poly; ++step) {
            const char* failure = nullptr;
            if (!refineDooSabin(store, false, failure)) {
                ctx.log.append(failure != nullptr ? failure : "Too many edges");
                return false;
            }
        }
    }
    const Mat4 m = objectToCamera();
    std::size_t first = 0;
    for (std::int32_t count : store.faceCounts) {
        std::size_t n = static_cast<std::size_t>(count);
        // Faces too large for vertices_ are reported and skipped, while first still advances past
        // their indices.
        if (count >= kMaxVertices) {
            ctx.log.append("Too many points");
            ctx.errorFlag = true;
            first += n;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t index = static_cast<std::size_t>(store.indices[first + k]);
            const Vec3& p = store.vertices[index];
            Vec3 c = transformPoint(p, m);
            // The normal is zero when none are given.
            Vec3 normal = store.normalsGiven ? direction(store.normals[index], m) : Vec3{0, 0, 0};
            RenderVertex& v = vertices_[k];
            // s and t default to the point's object-space x and y and are replaced by given
            // texture coordinates.
            v = {c[0], c[1], c[2], normal[0], normal[1], normal[2], p[0], p[1]};
            if (store.stGiven) {
                v.s = store.st[index][0];
                v.t = store.st[index][1];
            }
        }
        // Mesh faces are drawn as non-primitives, which changes only the base intensity under fur.
        drawPrepared(count, false, general);
        first += n;
    }
    return true;
}

// ---- quadrics and patches -----------------------------------------------


void Renderer::quadric(BatchContext&, const Quadric& q) {
    const Mat4 m = objectToCamera();
    // Quadrics are tessellated in camera space, and each piece goes through drawPolygon so the
    // corner mapping of s and t applies.
    tessellateQuadric(q, m, [&](const RenderVertex* v, int count) { drawPieces(v, count); });
}

void Renderer::drawPieces(const RenderVertex* pieces, int count) {
    // The pieces are copied into vertices_, which drawPolygon then changes in place.
    std::copy(pieces, pieces + count, vertices_);
    drawPolygon(count);
}

bool Renderer::bicubicMesh(BatchContext&, const BezierMesh& mesh) {
    const Mat4 m = objectToCamera();
    BezierMesh camera = mesh;
    // Control points are moved to camera space before tessellation, so the patch is cut in the
    // space it is drawn in.
    for (HPoint& p : camera.points) p = transformHomogeneous(p, m);
    tessellateBicubicMesh(camera, [&](const RenderVertex* v, int count) { drawPieces(v, count); });
    return true;
}

bool Renderer::bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) {
    const Mat4 m = objectToCamera();
    std::vector<HPoint> camera(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) camera[i] = transformHomogeneous(points[i], m);
    tessellateBilinearMesh(nu, nv, camera, [&](const RenderVertex* v, int count) { drawPieces(v, count); });
    return true;
}

bool Renderer::nurbsPatch(BatchContext&, const BSplineSurface& surface) {
    const Mat4 m = objectToCamera();
    BSplineSurface camera = surface;
    for (HPoint& p : camera.points) p = transformHomogeneous(p, m);
    tessellateNurbs(camera, [&](const RenderVertex* v, int count) { drawPieces(v, count); });
    return true;
}

// ---- fur ----------------------------------------------------------------

// The hairs are drawn as the renderer draws primitives, with their own
// shading type and colour, from a buffer of their own.
void Renderer::growFur(const RenderVertex* polygon, int count) {
    if (count < 3 || count >= kMaxVertices) {
        ctx_.log.append("Too many points");
        return;
    }
    // hair() changes the shading type and colour and writes vertices. Both are saved here, and
    // vertices_ is pointed at hairBuffer_, so the polygon the hairs grow on, which lives in
    // vertices_, stays intact.
    const int savedType = shadingType_;
    const std::array<float, 3> savedColor = ctx_.shading.color;
    RenderVertex* savedVertices = vertices_;
    vertices_ = hairBuffer_;
    // inHair_ stops drawPrepared from growing fur on the hairs themselves.
    inHair_ = true;
    fur_.grow(polygon, count, ctx_.shading, *this);
    inHair_ = false;
    vertices_ = savedVertices;
    shadingType_ = savedType;
    ctx_.shading.color = savedColor;
}

// Lets fur look up the current texture with the current wrap modes.
bool Renderer::texel(float u, float v, std::array<float, 3>& color) const {
    ShadeState state;
    state.texture = texture_;
    state.wrapS = ctx_.shading.wrapS;
    state.wrapT = ctx_.shading.wrapT;
    return textureColor(state, u, v, color);
}

void Renderer::hair(const Vec3 (&quad)[4], const Vec3& tip, const std::array<float, 3>& color) {
    // Hair vertices have a zero normal and s, t of 0.
    auto put = [&](int k, const Vec3& p) { vertices_[k] = {p[0], p[1], p[2], 0, 0, 0, 0, 0}; };
    // Each hair is a quad at 70% of its colour followed by a tip triangle on its second and third
    // corners at full colour, both drawn with type 2.
    shadingType_ = 2;
    ctx_.shading.color = {color[0] * 0.7f, color[1] * 0.7f, color[2] * 0.7f};
    put(0, quad[0]);
    put(1, quad[1]);
    put(2, quad[2]);
    put(3, quad[3]);
    drawPrepared(4, true, false);
    ctx_.shading.color = color;
    put(0, quad[1]);
    put(1, quad[2]);
    put(2, tip);
    drawPrepared(3, true, false);
}

// ---- driver -------------------------------------------------------------

std::string renderOutputName(std::string_view input) {
    // Only the listed RIB extensions are replaced with .bmp.
    return replaceExtension(input, {".rib", ".ri4", ".ri3", ".ri2", ".ri1"}, ".bmp");
}

bool renderRibFile(BatchContext& ctx, bool bits32, bool keepBackground) {
    return renderRibFile(ctx, bits32, keepBackground, nullptr, nullptr);
}

bool renderRibFile(BatchContext& ctx, bool bits32, bool keepBackground, FrameSchedule* schedule,
                   int* worldsEnded, int bands) {
    const std::string input = ctx.names.currentRibName;
    // Without keepBackground, a background named by an earlier run is dropped.
    if (!keepBackground) ctx.names.backgroundName.clear();
    ctx.names.inputName = input;
    ctx.input.setDirection(StreamFile::Direction::Read);
    if (!ctx.input.setName(input)) return false;
    if (!ctx.input.open()) {
        ctx.log.printf("Cannot open %s", input.c_str());
        return false;
    }
    std::size_t slash = input.find_last_of("/\\");
    // The input's directory with its trailing separator, or empty for a bare name; Display names
    // are placed there.
    ctx.names.outputDir = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
    ctx.lexer.setInput(&ctx.input);

    Renderer renderer(ctx, bits32);
    renderer.setOutputName(renderOutputName(input));
    renderer.setSchedule(schedule);
    renderer.setBands(bands);
    ConsumerInstallation installed(ctx, OutputMode::Render, renderer);
    // The error flag is reset for this file.
    ctx.errorFlag = false;
    // The field of view is set before resetView, so the view matches it.
    ctx.camera.fieldOfView = 30;
    resetLexer(ctx);
    resetTransforms(ctx);
    ctx.attributes.attributeBlocks = true;
    resetAttributeBlocks(ctx);
    ctx.applyTransforms = true;
    renderer.setResolution(320, 240);
    renderer.resetView();
    interpret(ctx, OutputMode::Render);
    ctx.input.close();
    // Blocks ended, drawn or not, are reported to a caller that needs to know where the file
    // stopped.
    if (worldsEnded != nullptr) *worldsEnded = renderer.worldsEnded();
    // A stop requested by the schedule also counts as failure here.
    return !ctx.errorFlag && !ctx.stopRequested;
}

}  // namespace vorn
