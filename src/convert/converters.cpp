/*
 * Registers the program's converters in the table. Each entry pairs an output extension, a command
 * word, or both, with its step name, help text and run function. Its flags tell the table what the
 * converter needs from the statement loop. The last two entries read foreign files instead of RIB.
 */
#include "convert/converters.h"

#include "convert/dxf_reader.h"
#include "convert/dxf_writer.h"
#include "convert/fact_writer.h"
#include "convert/obj_layout_writer.h"
#include "convert/pov_writer.h"
#include "convert/shade_writer.h"
#include "convert/styleguide_writer.h"
#include "convert/tdmf_reader.h"
#include "convert/tdmf_writer.h"
#include "core/batch_context.h"
#include "core/converter_table.h"

namespace vorn {

void addConverters(ConverterTable& table) {
    // This entry has no command word; rib2sg reaches it through its ".sg" extension.
    ConverterEntry styleGuide{.outformat = ".sg", .step = "StyleGuide output", .run = ribToStyleGuide};
    styleGuide.collectsPolygons = true;
    styleGuide.replacesConversionStep = true;
    table.add(styleGuide);

    // rib2seg finds this entry through ".seg".
    ConverterEntry seg{.outformat = ".seg", .step = "A:M SEG output", .run = ribToSeg};
    seg.collectsPointMeshes = true;
    seg.keepsPolygonStatements = true;
    seg.replacesConversionStep = true;
    table.add(seg);

    ConverterEntry atl{.command = "rib2at",
                       .outformat = ".at",
                       .step = "The .at output",
                       .help = "  rib2at FILE     write the geometry of a RIB scene as text in the Wavefront OBJ\n"
                               "                  layout (FILE with \".at\" in place of \".rib\")\n",
                       .run = ribToAt};
    // This entry carries both a command word and an extension, unlike the StyleGuide and SEG
    // entries.
    atl.collectsPolygons = true;
    atl.replacesConversionStep = true;
    table.add(atl);

    ConverterEntry pov{.command = "rib2pov",
                       .outformat = ".pov",
                       .step = "POV output",
                       .help = "  rib2pov FILE    write a RIB scene as a POV-Ray scene (FILE.pov) with its\n"
                               "                  textures in FILE.inc\n",
                       .run = ribToPov};
    pov.collectsPolygons = true;
    pov.replacesConversionStep = true;
    table.add(pov);

    ConverterEntry dxf{.command = "rib2dxf",
                       .outformat = ".dxf",
                       .step = "DXF output",
                       .help = "  rib2dxf FILE    write the geometry of a RIB file as DXF 3DFACEs, one layer per\n"
                               "                  object; writes FILE with \".dxf\" in place of \".rib\"\n",
                       .run = ribToDxf};
    // DXF is the only entry here that clears afterDirection, and it leaves replacesConversionStep
    // unset.
    dxf.afterDirection = false;
    table.add(dxf);

    // rib23dmf finds this entry through ".3dmf"; its binary and texture choices come from the 3DMF
    // settings, not from the entry.
    ConverterEntry tdmf{.outformat = ".3dmf", .step = "3DMF output", .run = ribTo3dmf};
    tdmf.replacesConversionStep = true;
    table.add(tdmf);

    ConverterEntry fact{.outformat = ".fact", .step = "FACT output", .run = ribToFact};
    fact.collectsPointMeshes = true;
    fact.replacesConversionStep = true;
    table.add(fact);

    // Shade meshes are made of triangles.
    table.add({.command = "rib2shade",
               .step = "Shade output",
               .help = "  rib2shade FILE  write a RIB scene as a Shade shape file (FILE.shd)\n",
               .run = ribToShade,
               .settings = [](BatchContext& c) { c.flags.subdividenpoly = true; }});

    // readsRib = false and outputStep = false set this entry apart from the RIB writers above. Its
    // run takes the file from names.foreignInput rather than from currentRibName.
    table.add({.command = "dxf2rib",
               .step = "DXF input",
               .help = "  dxf2rib FILE.dxf\n"
                       "                  convert a DXF file's 3DFACE, SOLID and mesh POLYLINE entities to\n"
                       "                  RIB; writes FILE.rib (other pairs are kept as comments)\n",
               .run = [](BatchContext& c) { return dxfToRib(c, c.names.foreignInput); },
               .outputStep = false,
               .readsRib = false});

    // Built the same way as the DXF reader, for 3DMF files in text or binary form.
    table.add({.command = "3dmf2rib",
               .step = "3DMF input",
               .help = "  3dmf2rib FILE.3dmf\n"
                       "                  convert a QuickDraw 3D metafile (text or binary) to a RIB scene\n"
                       "                  with a camera and two lights; writes FILE.rib\n",
               .run = [](BatchContext& c) { return tdmfToRib(c, c.names.foreignInput); },
               .outputStep = false,
               .readsRib = false});
}

}  // namespace vorn
