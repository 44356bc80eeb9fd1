#include "render/renderer.h"

#include <algorithm>
#include <cmath>

#include "core/attributes.h"
#include "core/geometry/quadric_tessellation.h"
#include "core/geometry/patch_tessellation.h"
#include "core/rib_interpreter.h"
#include "core/rib/text_util.h"
#include "core/transforms.h"

namespace vorn {
namespace {

constexpr float kViewPi = 3.141592f;  // the view and texture constant

float lerp(float a, float b, float f) { return (b - a) * f + a; }

Vec3 scale(const Vec3& v, float f) { return {v[0] * f, v[1] * f, v[2] * f}; }

Vec3 rowOf(const Mat4& m, int r) {
    return {m[static_cast<std::size_t>(r * 4)], m[static_cast<std::size_t>(r * 4 + 1)],
            m[static_cast<std::size_t>(r * 4 + 2)]};
}

Vec3 direction(const Vec3& v, const Mat4& m) { return transformDirection(v, m); }

std::uint8_t toByte(float v) {
    if (!(v > 0)) return 0;  // negative and NaN
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

// The eight components of a vertex as an array, for interpolation.
float* fields(RenderVertex& v) { return &v.x; }
const float* fields(const RenderVertex& v) { return &v.x; }

// A polygon whose projected corners are not all finite numbers (degenerate
// or overflowing transformations) cannot be drawn.
bool finite(const RenderVertex* v, int count) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || !std::isfinite(v[i].z)) return false;
    }
    return true;
}

RenderVertex mix(const RenderVertex& a, const RenderVertex& b, float f) {
    RenderVertex r;
    const float* pa = fields(a);
    const float* pb = fields(b);
    float* pr = fields(r);
    for (int k = 0; k < 8; ++k) pr[k] = pa[k] * (1 - f) + pb[k] * f;
    return r;
}

}  // namespace

Renderer::Renderer(BatchContext& ctx, bool bits32) : ctx_(ctx), bits32_(bits32) {
    setResolution(320, 240);
    resetView();
}

void Renderer::setResolution(int width, int height) {
    imageWidth_ = width;
    imageHeight_ = height;
}

void Renderer::resetView() {
    h1_ = 2.0f * std::tan(ctx_.camera.fieldOfView * 0.5f * kViewPi / 180.0f);
    float aspect = static_cast<float>(imageWidth_) / static_cast<float>(imageHeight_);
    w1_ = h1_ * static_cast<float>(imageWidth_) / static_cast<float>(imageHeight_);
    left_ = aspect * (-h1_) * 0.5f;
    bottom_ = -h1_ / 2.0f;
}

Mat4 Renderer::objectToCamera() const {
    return matMul(ctx_.transforms.currentMatrix, ctx_.transforms.cameraMatrix);
}


// ---- frames -------------------------------------------------------------

bool Renderer::worldBegin(BatchContext& ctx) {
    if (!buffer_.allocated() || buffer_.width() != 2 * imageWidth_ || buffer_.height() != 2 * imageHeight_) {
        if (!buffer_.allocate(imageWidth_, imageHeight_)) {
            ctx.log.printf("Cannot alloc %s", "zbuf (2)");
            return false;
        }
    }
    if (ctx.names.backgroundName.empty()) {
        buffer_.clear(kDepthEmpty, 0, 0, 0);
        return true;
    }
    Picture background;
    if (!loadPicture(ctx.names.backgroundName, background, ctx.log)) return true;
    for (int y = 0; y < buffer_.height(); ++y) {
        FramePixel* row = buffer_.row(y);
        for (int x = 0; x < buffer_.width(); ++x) {
            FramePixel& p = row[x];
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
    for (std::size_t i = 1; i < lights_.size(); ++i) {
        if (lights_[i].kind == 2) lights_[i] = LightSlot{};
    }
    if (!buffer_.allocated()) return true;
    if (!writeFrameBmp(outputName_, buffer_, bits32_, ctx.log)) ctx.errorFlag = true;
    return true;
}

void Renderer::display(BatchContext& ctx, std::string_view name) {
    std::string file = ctx.names.outputDir + std::string(name);
    for (std::string_view ext : {".pict", ".pct", ".pic", ".tif"}) {
        if (endsWithIgnoringCase(file, ext)) {
            file.replace(file.size() - ext.size(), ext.size(), ".bmp");
            break;
        }
    }
    outputName_ = file;
}

void Renderer::format(BatchContext& ctx, int width, int height) {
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
    int kind = (!frameSeen_ && !ctx.attributes.inWorld) ? 1 : 2;
    Mat4 m = objectToCamera();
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
    Atom atom = ctx.heap->intern(file);
    Texture t;
    if (!loadPicture(file, t.picture, ctx.log)) return false;
    Mat4 m = objectToCamera();
    t.a = rowOf(m, 3);
    t.b = add(t.a, rowOf(m, 0));
    t.c = add(t.a, rowOf(m, 1));
    t.d = add(t.a, rowOf(m, 2));
    textures_[atom] = std::move(t);
    texture_ = &textures_[atom];
    return true;
}

void Renderer::textureChanged(BatchContext& ctx) {
    auto it = textures_.find(ctx.shading.texture);
    texture_ = it != textures_.end() ? &it->second : nullptr;
}

bool Renderer::textureColor(float u, float v, std::array<float, 3>& color) const {
    color = {0, 0, 0};
    if (texture_ == nullptr || texture_->picture.width <= 0 || texture_->picture.height <= 0) return false;
    const Picture& pic = texture_->picture;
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
    int x = index(u, pic.width, ctx_.shading.wrapS, black);
    int y = index(v, pic.height, ctx_.shading.wrapT, black);
    if (black) return true;
    for (int c = 0; c < 3; ++c) color[static_cast<std::size_t>(c)] = static_cast<float>(samplePicture(pic, x, y, c));
    return true;
}

// ---- drawing ------------------------------------------------------------

void Renderer::faceNormal(RenderVertex* v, int count, bool orient, Vec3& n) const {
    n = {0, 0, 0};
    Vec3 centroid{0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const RenderVertex& a = v[i];
        const RenderVertex& b = v[(i + 1) % count];
        n[0] += a.y * b.z - a.z * b.y;
        n[1] += a.z * b.x - a.x * b.z;
        n[2] += a.x * b.y - a.y * b.x;
        centroid = add(centroid, {a.x, a.y, a.z});
    }
    float len = length(n);
    n = len > 0 ? Vec3{-n[0] / len, -n[1] / len, -n[2] / len} : Vec3{0, 0, -1};
    if (orient && dot(centroid, n) > 0) n = negate(n);
    for (int i = 0; i < count; ++i) {
        RenderVertex& p = v[i];
        if (p.nx == 0 && p.ny == 0 && p.nz == 0) {
            p.nx = n[0];
            p.ny = n[1];
            p.nz = n[2];
        } else if (orient && p.nx * n[0] + p.ny * n[1] + p.nz * n[2] < 0) {
            p.nx = -p.nx;
            p.ny = -p.ny;
            p.nz = -p.nz;
        }
    }
}

int Renderer::clip(int count) {
    const float planes[4][4] = {
        // a x + b y + c z > 0
        {1, 0, -left_, 0},
        {-1, 0, left_ + w1_, 0},
        {0, 1, -bottom_, 0},
        {0, -1, bottom_ + h1_, 0},
    };
    RenderVertex* from = vertices_;
    RenderVertex* to = scratch_;
    bool warned = false;
    for (const auto& plane : planes) {
        int out = 0;
        auto value = [&](const RenderVertex& p) { return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z; };
        auto emit = [&](const RenderVertex& p) {
            if (out >= kMaxVertices - 1) {
                if (!warned) ctx_.log.append("Too many points");
                warned = true;
                return;
            }
            to[out++] = p;
        };
        for (int i = 0; i < count; ++i) {
            const RenderVertex& p0 = from[i];
            const RenderVertex& p1 = from[(i + 1) % count];
            float d0 = value(p0);
            float d1 = value(p1);
            bool in0 = d0 > 0;
            bool in1 = d1 > 0;
            if (in0) emit(p0);
            if (in0 != in1) {
                // Interpolated from the inside end.
                if (in0) {
                    emit(mix(p0, p1, d0 / (d0 - d1)));
                } else {
                    emit(mix(p1, p0, d1 / (d1 - d0)));
                }
            }
        }
        count = out;
        std::swap(from, to);
    }
    // Four passes end where they started.
    return count;
}

void Renderer::project(RenderVertex* v, int count) const {
    const float bw = static_cast<float>(buffer_.width());
    const float bh = static_cast<float>(buffer_.height());
    for (int i = 0; i < count; ++i) {
        RenderVertex& p = v[i];
        float w = 1.0f / p.z;
        p.x = ((p.x / p.z - left_) / w1_) * bw;
        p.y = (1.0f - (p.y / p.z - bottom_) / h1_) * bh;
        p.z = w;
        p.nx *= w;
        p.ny *= w;
        p.nz *= w;
    }
}

bool Renderer::splitChains(RenderVertex* v, int count, Chain& left, Chain& right) {
    int top = 0;
    int bottom = 0;
    for (int i = 1; i < count; ++i) {
        if (v[i].y < v[top].y) top = i;
        if (v[i].y > v[bottom].y) bottom = i;
    }
    int na = 0;
    for (int i = top;; i = (i + 1) % count) {
        leftChain_[na++] = v[i];
        if (i == bottom) break;
    }
    int nb = 0;
    for (int i = top;; i = (i + count - 1) % count) {
        rightChain_[nb++] = v[i];
        if (i == bottom) break;
    }
    auto area = [](const RenderVertex* c, int n) {
        float a = 0;
        for (int k = 0; k + 1 < n; ++k) a += (c[k + 1].y - c[k].y) * (c[k + 1].x + c[k].x);
        return a;
    };
    Chain a{leftChain_, na};
    Chain b{rightChain_, nb};
    if (area(b.v, b.count) < area(a.v, a.count)) std::swap(a, b);
    left = a;
    right = b;
    return true;
}

void Renderer::scanConvert(const Chain& left, const Chain& right, int mode) {
    // Rows and columns are counted in int: coordinates far outside the
    // buffer are first brought to its border (the values interpolated stay
    // exact).
    const float rowLimit = static_cast<float>(buffer_.height() + 1);
    const float columnLimit = static_cast<float>(buffer_.width() + 1);
    const float yTop = std::clamp(left.v[0].y, -1.0f, rowLimit);
    const float yBottom = std::clamp(left.v[left.count - 1].y, -1.0f, rowLimit);
    int r0 = static_cast<int>(std::floor(yTop + 0.5f));
    if (static_cast<float>(r0) + 0.5f > yBottom) return;
    int rLast = static_cast<int>(std::floor(yBottom + 0.5f)) - 1;
    r0 = std::max(r0, 0);
    rLast = std::min(rLast, buffer_.height() - 1);
    const int width = buffer_.width();
    // Attributes interpolated along the chains: x, w, n.w (3), s, t.
    auto at = [](const Chain& c, int& edge, float yc, float out[7]) {
        while (edge + 2 < c.count && c.v[edge + 1].y < yc) ++edge;
        const RenderVertex& a = c.v[edge];
        const RenderVertex& b = c.v[edge + 1];
        float dy = b.y - a.y;
        float f = dy != 0 ? (yc - a.y) / dy : 0;
        out[0] = lerp(a.x, b.x, f);
        out[1] = lerp(a.z, b.z, f);
        out[2] = lerp(a.nx, b.nx, f);
        out[3] = lerp(a.ny, b.ny, f);
        out[4] = lerp(a.nz, b.nz, f);
        out[5] = lerp(a.s, b.s, f);
        out[6] = lerp(a.t, b.t, f);
    };
    int leftEdge = 0;
    int rightEdge = 0;
    for (int r = r0; r <= rLast; ++r) {
        float yc = static_cast<float>(r) + 0.5f;
        float l[7];
        float rr[7];
        at(left, leftEdge, yc, l);
        at(right, rightEdge, yc, rr);
        int c0 = static_cast<int>(std::floor(std::clamp(l[0], -1.0f, columnLimit) + 0.5f));
        int c1 = static_cast<int>(std::floor(std::clamp(rr[0], -1.0f, columnLimit) + 0.5f)) - 1;
        if (c1 < c0) continue;
        float span = rr[0] - l[0];
        float step[6];
        float value[6];
        float f0 = span != 0 ? (static_cast<float>(c0) + 0.5f - l[0]) / span : 0.5f;
        for (int k = 0; k < 6; ++k) {
            step[k] = span != 0 ? (rr[k + 1] - l[k + 1]) / span : 0;
            value[k] = l[k + 1] + (rr[k + 1] - l[k + 1]) * f0;
        }
        // Columns left of the buffer are stepped over.
        int first = std::max(c0, 0);
        if (first > c0) {
            for (int k = 0; k < 6; ++k) value[k] += step[k] * static_cast<float>(first - c0);
        }
        int last = std::min(c1, width - 1);
        FramePixel* row = buffer_.row(r);
        for (int c = first; c <= last; ++c) {
            FramePixel& p = row[c];
            if (mode == 1) {
                p.parity ^= 1;
            } else if ((mode == 0 || p.parity != 0) && p.depth < value[0]) {
                shadePixel(p, static_cast<float>(c) + 0.5f, yc, value[0], &value[1], value[4], value[5]);
                p.depth = value[0];
            }
            for (int k = 0; k < 6; ++k) value[k] += step[k];
        }
    }
}

void Renderer::shadePixel(FramePixel& pixel, float px, float py, float w, const float* nw, float s, float t) {
    const ShadingState& sh = ctx_.shading;
    const int type = shadingType_ >= 0 ? shadingType_ : sh.model;
    Vec3 n{nw[0], nw[1], nw[2]};
    Vec3 normal = normalize(n);
    std::array<float, 3> c{0, 0, 0};
    const float bw = static_cast<float>(buffer_.width());
    const float bh = static_cast<float>(buffer_.height());
    float z = 1.0f / w;
    Vec3 point{(px / bw * w1_ + left_) * z, ((1.0f - py / bh) * h1_ + bottom_) * z, z};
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
            float d = std::max(0.0f, -normal[2]);
            for (std::size_t k = 0; k < 3; ++k) c[k] = (sh.ka + sh.kd * d * d) * sh.color[k];
            break;
        }
        case 2: {
            for (std::size_t k = 0; k < 3; ++k) c[k] = lights_[0].color[k] * sh.ka;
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
            if (type != 13 && texture_ != nullptr) {
                const Texture& tx = *texture_;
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
            textureColor(u, v, texel);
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
            if (!undefinedReported_) ctx_.log.printf("Shading number %d undefined", type);
            undefinedReported_ = true;
            return;
    }
    if (ctx_.fog.on) {
        float f = 1.0f - std::exp(-1.0f / (w * ctx_.fog.distance));
        float scale = texture ? 255.0f : 1.0f;
        for (std::size_t k = 0; k < 3; ++k) c[k] = ctx_.fog.color[k] * scale * f + (1 - f) * c[k];
    }
    if (type == 0) {
        pixel.red = toByte(c[0] * 255);
        pixel.green = toByte(c[1] * 255);
        pixel.blue = toByte(c[2] * 255);
        return;
    }
    if (!texture) {
        for (float& v : c) v *= 255;
    }
    float largest = std::max({c[0], c[1], c[2]});
    if (largest > 255) {
        // The hue is kept.
        for (float& v : c) v *= 255 / largest;
    }
    pixel.red = toByte(c[0]);
    pixel.green = toByte(c[1]);
    pixel.blue = toByte(c[2]);
}

void Renderer::drawPolygon(int count) {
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
    if (count < 3 || !buffer_.allocated()) return;
    const int type = shadingType_ >= 0 ? shadingType_ : ctx_.shading.model;
    if (!inHair_ && (type == kModelPlasticFur || type == kModelPaintedPlasticFur)) {
        Vec3 n;
        faceNormal(vertices_, count, false, n);
        growFur(vertices_, count);
        int savedType = shadingType_;
        float savedIntensity = intensity_;
        shadingType_ = type == kModelPlasticFur ? 2 : 13;
        intensity_ = primitive ? 0.5f : 0.3f;
        drawPrepared(count, primitive, general);
        shadingType_ = savedType;
        intensity_ = savedIntensity;
        return;
    }
    Vec3 n;
    faceNormal(vertices_, count, true, n);
    count = clip(count);
    if (count < 3) return;
    if (count >= kMaxVertices) {
        ctx_.log.append("Too many points");
        ctx_.errorFlag = true;
        return;
    }
    if (!general) {
        project(vertices_, count);
        if (!finite(vertices_, count)) return;
        Chain left, right;
        splitChains(vertices_, count, left, right);
        scanConvert(left, right, 0);
        return;
    }
    // Even-odd fill: parity first over every fan triangle, then shading
    // where the parity is set.
    RenderVertex projected[kMaxVertices];
    std::copy(vertices_, vertices_ + count, projected);
    project(projected, count);
    if (!finite(projected, count)) return;
    float minX = projected[0].x, maxX = minX, minY = projected[0].y, maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min(minX, projected[i].x);
        maxX = std::max(maxX, projected[i].x);
        minY = std::min(minY, projected[i].y);
        maxY = std::max(maxY, projected[i].y);
    }
    // The bounds, brought into the buffer before they are counted in int.
    auto column = [&](float x) {
        return static_cast<int>(std::clamp(x, 0.0f, static_cast<float>(buffer_.width() - 1)));
    };
    auto row = [&](float y) {
        return static_cast<int>(std::clamp(y, 0.0f, static_cast<float>(buffer_.height() - 1)));
    };
    int x0 = column(std::floor(minX) - 1);
    int x1 = column(std::ceil(maxX) + 1);
    int y0 = row(std::floor(minY) - 1);
    int y1 = row(std::ceil(maxY) + 1);
    for (int y = y0; y <= y1; ++y) {
        FramePixel* row = buffer_.row(y);
        for (int x = x0; x <= x1; ++x) row[x].parity = 0;
    }
    for (int pass = 1; pass <= 2; ++pass) {
        for (int i = 1; i + 1 < count; ++i) {
            RenderVertex tri[3] = {projected[0], projected[i], projected[i + 1]};
            Chain left, right;
            splitChains(tri, 3, left, right);
            scanConvert(left, right, pass);
        }
    }
}

bool Renderer::mesh(BatchContext& ctx, bool general, bool subdivision) {
    PolygonStore& store = ctx.polygons;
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
            Vec3 normal = store.normalsGiven ? direction(store.normals[index], m) : Vec3{0, 0, 0};
            RenderVertex& v = vertices_[k];
            v = {c[0], c[1], c[2], normal[0], normal[1], normal[2], p[0], p[1]};
            if (store.stGiven) {
                v.s = store.st[index][0];
                v.t = store.st[index][1];
            }
        }
        drawPrepared(count, false, general);
        first += n;
    }
    return true;
}

// ---- quadrics and patches -----------------------------------------------


void Renderer::quadric(BatchContext&, const Quadric& q) {
    const Mat4 m = objectToCamera();
    tessellateQuadric(q, m, [&](const RenderVertex* v, int count) { drawPieces(v, count); });
}

void Renderer::drawPieces(const RenderVertex* pieces, int count) {
    std::copy(pieces, pieces + count, vertices_);
    drawPolygon(count);
}

bool Renderer::bicubicMesh(BatchContext&, const BezierMesh& mesh) {
    const Mat4 m = objectToCamera();
    BezierMesh camera = mesh;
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

int Renderer::random() {
    randomState_ = randomState_ * 1103515245u + 12345u;
    return static_cast<int>((randomState_ >> 16) & 0x7FFF);
}

void Renderer::growFur(const RenderVertex* polygon, int count) {
    if (count < 3 || count >= kMaxVertices) {
        ctx_.log.append("Too many points");
        return;
    }
    const ShadingState& sh = ctx_.shading;
    const float densityS = sh.furDensity[0];
    const float densityT = sh.furDensity[1];
    if (!(densityS > 0) || !(densityT > 0)) return;
    // Two chains by t (rows) with s as the column axis.
    RenderVertex local[kMaxVertices];
    for (int i = 0; i < count; ++i) {
        local[i] = polygon[i];
        local[i].s *= densityS;
        local[i].t *= densityT;
    }
    int top = 0, bottom = 0;
    for (int i = 1; i < count; ++i) {
        if (local[i].t < local[top].t) top = i;
        if (local[i].t > local[bottom].t) bottom = i;
    }
    std::vector<RenderVertex> a, b;
    for (int i = top;; i = (i + 1) % count) {
        a.push_back(local[i]);
        if (i == bottom) break;
    }
    for (int i = top;; i = (i + count - 1) % count) {
        b.push_back(local[i]);
        if (i == bottom) break;
    }
    auto area = [](const std::vector<RenderVertex>& c) {
        float sum = 0;
        for (std::size_t k = 0; k + 1 < c.size(); ++k) sum += (c[k + 1].t - c[k].t) * (c[k + 1].s + c[k].s);
        return sum;
    };
    if (area(b) < area(a)) std::swap(a, b);
    const float tMin = local[top].t;
    const float tMax = local[bottom].t;
    constexpr float kTolerance = 0.000005f;
    struct Sample {
        Vec3 p, n, dp;
        float s;
    };
    auto sampleChain = [&](const std::vector<RenderVertex>& c, float t, Sample& out) {
        for (std::size_t k = 0; k + 1 < c.size(); ++k) {
            const RenderVertex& p0 = c[k];
            const RenderVertex& p1 = c[k + 1];
            if (t < p0.t - kTolerance || t > p1.t + kTolerance) continue;
            float dt = p1.t - p0.t;
            if (dt <= kTolerance) continue;
            float f = (t - p0.t) / dt;
            out.p = {lerp(p0.x, p1.x, f), lerp(p0.y, p1.y, f), lerp(p0.z, p1.z, f)};
            out.n = {lerp(p0.nx, p1.nx, f), lerp(p0.ny, p1.ny, f), lerp(p0.nz, p1.nz, f)};
            out.dp = scale(Vec3{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, 1.0f / dt);
            out.s = lerp(p0.s, p1.s, f);
            return true;
        }
        return false;
    };
    const int savedType = shadingType_;
    const std::array<float, 3> savedColor = ctx_.shading.color;
    RenderVertex* savedVertices = vertices_;
    vertices_ = hairBuffer_;
    inHair_ = true;
    auto finishFur = [&] {
        inHair_ = false;
        vertices_ = savedVertices;
        shadingType_ = savedType;
        ctx_.shading.color = savedColor;
    };
    // A polygon that would carry more rows or columns of hairs than any
    // picture could show (or a nonsensical density) grows none.
    constexpr float kMostHairsPerSide = 4096;
    if (!(tMax - tMin <= kMostHairsPerSide)) return finishFur();
    for (float j = std::floor(tMin); j <= tMax; j += 1) {
        Sample l, r;
        if (!sampleChain(a, j, l) || !sampleChain(b, j, r)) continue;
        float span = r.s - l.s;
        Vec3 u = span != 0 ? scale(subtract(r.p, l.p), 1.0f / span) : Vec3{0, 0, 0};
        float la = lengthSquared(l.dp), lb = lengthSquared(r.dp);
        Vec3 v = std::fabs(la - lb) <= kTolerance ? scale(add(l.dp, r.dp), 0.5f) : (la < lb ? l.dp : r.dp);
        if (!(r.s - l.s <= kMostHairsPerSide)) continue;
        for (float i = std::ceil(l.s); i <= r.s; i += 1) {
            float f = span != 0 ? (i - l.s) / span : 0;
            Vec3 p = {lerp(l.p[0], r.p[0], f), lerp(l.p[1], r.p[1], f), lerp(l.p[2], r.p[2], f)};
            Vec3 n = {lerp(l.n[0], r.n[0], f), lerp(l.n[1], r.n[1], f), lerp(l.n[2], r.n[2], f)};
            float r1 = static_cast<float>(random()) / 32767.0f * 2 - 1;
            float r2 = static_cast<float>(random()) / 32767.0f * 2 - 1;
            float r3 = static_cast<float>(random()) / 32767.0f * 2 - 1;
            Vec3 root = add(p, add(scale(u, 0.5f * r1), scale(v, 0.5f * r2)));
            std::array<float, 3> color = savedColor;
            if (ctx_.shading.model == kModelPaintedPlasticFur) {
                textureColor(i / densityS, j / densityT, color);
                for (float& ch : color) ch /= 255.0f;
            }
            drawHair(root, u, v, n, r3, color);
        }
    }
    finishFur();
}

void Renderer::drawHair(const Vec3& root, const Vec3& u, const Vec3& v, const Vec3& n, float r3,
                        const std::array<float, 3>& color) {
    const ShadingState& sh = ctx_.shading;
    Vec3 uh = normalize(u), vh = normalize(v), nh = normalize(n);
    float h = sh.furWidth * 0.5f;
    float a = sh.furAngle * kPi / 360.0f;
    float b = sh.furAngle * kPi / 180.0f;
    Vec3 offset = add(scale(vh, sh.furLength * 0.5f * std::sin(a)), scale(nh, sh.furLength * 0.5f * std::cos(a)));
    Vec3 c0 = subtract(root, scale(uh, h));
    Vec3 c1 = add(c0, offset);
    Vec3 c3 = add(root, scale(uh, h));
    Vec3 c2 = add(c3, offset);
    float tipLength = (1 + 0.1f * r3) * sh.furLength;
    Vec3 tip = add(root, add(scale(vh, tipLength * std::sin(b)), scale(nh, tipLength * std::cos(b))));
    auto put = [&](int k, const Vec3& p) { vertices_[k] = {p[0], p[1], p[2], 0, 0, 0, 0, 0}; };
    shadingType_ = 2;
    ctx_.shading.color = {color[0] * 0.7f, color[1] * 0.7f, color[2] * 0.7f};
    put(0, c0);
    put(1, c1);
    put(2, c2);
    put(3, c3);
    drawPrepared(4, true, false);
    ctx_.shading.color = color;
    put(0, c1);
    put(1, c2);
    put(2, tip);
    drawPrepared(3, true, false);
}

// ---- driver -------------------------------------------------------------

std::string renderOutputName(std::string_view input) {
    return replaceExtension(input, {".rib", ".ri4", ".ri3", ".ri2", ".ri1"}, ".bmp");
}

bool renderRibFile(BatchContext& ctx, bool bits32, bool keepBackground) {
    const std::string input = ctx.names.currentRibName;
    if (!keepBackground) ctx.names.backgroundName.clear();
    ctx.names.inputName = input;
    ctx.input.setDirection(StreamFile::Direction::Read);
    if (!ctx.input.setName(input)) return false;
    if (!ctx.input.open()) {
        ctx.log.printf("Cannot open %s", input.c_str());
        return false;
    }
    std::size_t slash = input.find_last_of("/\\");
    ctx.names.outputDir = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
    ctx.lexer.setInput(&ctx.input);

    Renderer renderer(ctx, bits32);
    renderer.setOutputName(renderOutputName(input));
    ConsumerInstallation installed(ctx, OutputMode::Render, renderer);
    ctx.errorFlag = false;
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
    return !ctx.errorFlag && !ctx.stopRequested;
}

}  // namespace vorn
