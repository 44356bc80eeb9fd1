#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct TdmfPicture;
class MessageLog;

// The usage lines of `vorn8b rib23dmf`.
inline constexpr const char* kTdmfCommandHelp =
    "  rib23dmf [--binary] [--textures] FILE\n"
    "                  write a RIB scene as a QuickDraw 3D metafile: FILE with \".t3D\"\n"
    "                  (text) or, with --binary, \".b3D\" in place of \".rib\";\n"
    "                  --textures writes texture-mapped surfaces with their pictures\n";

// vorn8b rib23dmf [--binary] [--textures] FILE: the RIB to 3DMF dialog's
// job (text form unless --binary; texture maps converted with --textures).
// 0 success, 1 the job failed, 2 bad usage (the message to `err`).
int tdmfCommand(const std::vector<std::string_view>& args, std::FILE* err);

// The 3DMF writer's picture reader: a BMP or PICT texture as the renderer
// reads it, sampled into red, green and blue bytes.
bool readTdmfPicture(const std::string& name, TdmfPicture& picture, MessageLog& log);

}  // namespace vorn
