// What the host reads from the library before it calls the code: the property list,
// the scripting terminology, the wait dialog's template, the version block and the
// manifest.
#include "plugin/PluginEntry.h"

namespace {

// Describes the plug-in to its host as constant data: rows of resource type, id, language, key and
// value text, reached through one C function. Nothing is computed per call and nothing needs
// setting up first, so the table can be read before the rest of the library has run. Rows refer to
// one another by id and four-character code, so a change to one often needs a matching change to
// another.
const char kDialogTextEnglish[] = "The Korvelline plug-in is running in a different window.\\nTo return to Photoshop, "
                                  "please go to the Korvelline Window and press OK or cancel.";
// Stored under language 1041, Japanese, while the English text goes under 1033. The English string
// holds a backslash followed by an n as two characters, not a newline, so the reader of the row
// has to interpret the pair.
const char kDialogTextJapanese[] = "Korvelline のプラグインが他のウィンドウで実行中です。 ホスト アプリケーションに戻るには、"
                                   "Korvelline のウィンドウで [OK] または [キャンセル] を押してください。";

// Some values must agree across rows. The "count" row says 12 because twelve 8BIM properties
// follow it, so adding one means raising it. The hstm row's class, event and terminology id 16301
// repeat those of the AETE rows. Dialog 101 appears once per language with the same frame, and 101
// is the id the wait dialog is started with.
const PIResourceRow kRows[] = {
    {"PIPL", 16301, 1033, "version", "0"},
    {"PIPL", 16301, 1033, "count", "12"},
    {"PIPL", 16301, 1033, "8BIM kind 0", "'8BFM'"},
    {"PIPL", 16301, 1033, "8BIM name 0", "\"Velostra 4...\""},
    {"PIPL", 16301, 1033, "8BIM catg 0", "\"Korvelline\""},
    {"PIPL", 16301, 1033, "8BIM vers 0", "0x00040000"},
    {"PIPL", 16301, 1033, "8BIM 8664 0", "\"VelostraEntryPoint\""},
    {"PIPL", 16301, 1033, "8BIM nabo 0", "1"},
    {"PIPL", 16301, 1033, "8BIM hstm 0", "version 0 class 'fi3S' event 'v4cF' terminology 16301 scope \"Korvelline Velostra 4\""},
    {"PIPL", 16301, 1033, "8BIM mode 0", "0x50 0x00"},
    {"PIPL", 16301, 1033, "8BIM enbl 0", "\"in( PSHOP_ImageMode, RGBMode, RGB48Mode )\""},
    {"PIPL", 16301, 1033, "8BIM flly 0", "0x80 0x00 0x00 0x00"},
    {"PIPL", 16301, 1033, "8BIM ms32 0", "3000000 3000000"},
    {"PIPL", 16301, 1033, "8BIM fici 0", "7 x (input 1, output 1, flags 0x02, reserved 0)"},
    {"AETE", 16301, 1033, "format", "1.0 language 0 script 0"},
    {"AETE", 16301, 1033, "suite", "\"Korvelline\" \"Korvelline Velostra 4\" 'fi3S' level 1 version 1 events 1 classes 0 comparisons 0 enumerations 0"},
    {"AETE", 16301, 1033, "event", "\"Velostra 4 Filter\" \"\" class 'fi3S' id 'v4cF'"},
    {"AETE", 16301, 1033, "reply", "'null' \"\" flags 0x0000"},
    {"AETE", 16301, 1033, "direct parameter", "'#ImR' \"\" flags 0xB000"},
    {"AETE", 16301, 1033, "parameter", "\"Create New Layer\" 'NLnl' 'bool' \"\" flags 0x0000"},
    {"AETE", 16301, 1033, "parameter", "\"Overall Intensity\" 'Intn' 'long' \"\" flags 0x0000"},
    {"AETE", 16301, 1033, "parameter", "\"Setting\" 'SEna' 'TEXT' \"\" flags 0x0000"},
    {"AETE", 16301, 1033, "parameter", "\"Category\" 'SEca' 'TEXT' \"\" flags 0x0000"},
    {"AETE", 16301, 1033, "parameter", "\"Modified\" 'SEmo' 'bool' \"\" flags 0x0000"},
    {"AETE", 16301, 1033, "parameter", "\"User Setting\" 'SEus' 'bool' \"\" flags 0x0000"},
    {"DLOG", 101, 1033, "frame", "popup caption sysmenu modalframe at 260 200 size 200 50 caption \"Velostra 4\" font \"MS Shell Dlg\" 8"},
    {"DLOG", 101, 1033, "static 100", kDialogTextEnglish},
    {"DLOG", 101, 1041, "frame", "popup caption sysmenu modalframe at 260 200 size 200 50 caption \"Velostra 4\" font \"MS Shell Dlg\" 8"},
    {"DLOG", 101, 1041, "static 100", kDialogTextJapanese},
    {"VERS", 1, 1033, "FILEVERSION", "4.0.0.476"},
    {"VERS", 1, 1033, "PRODUCTVERSION", "4.0.0.476"},
    {"VERS", 1, 1033, "040904B0 FileVersion", "\"4.0.0\""},
    {"VERS", 1, 1033, "040904B0 ProductVersion", "\"4.0.0.476 23607\""},
    {"VERS", 1, 1033, "040904B0 Build", "\"476\""},
    {"VERS", 1, 1033, "040904B0 FileDescription", "\"Velostra 4 Photoshop: Revision 23607\""},
    {"VERS", 1, 1033, "040904B0 ProductName", "\"Velostra 4\""},
    {"VERS", 1, 1033, "040904B0 OriginalFilename", "\"Korvelline Velostra 4.8bf\""},
    {"VERS", 1, 1033, "040904B0 CompanyName", "\"Korvelline\""},
    {"VERS", 1, 1033, "040904B0 LegalCopyright", "\"Copyright Korvelline\""},
    {"MANI", 2, 1033, "requestedExecutionLevel", "level \"asInvoker\" uiAccess \"false\""},
};

// The row count is taken from the array, 40 at present, so added rows are included without a
// second edit.
const PIResourceTable kTable = {1, int32(sizeof kRows / sizeof kRows[0]), kRows};

} // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by this exact text. The
// returned table has static storage: the caller must not free it, and it stays valid while the
// library is loaded.
extern "C" const PIResourceTable* VelostraPluginResources()
{
    return &kTable;
}
