// The parameter dictionary: its byte form, the host's parameters handle and the
// scripting descriptors an action or the layer automation plays and records.
#include <cstring>

#include "ipc/ParameterBlock.h"
#include "platform/Utf8.h"
#include "plugin/FilterGlobals.h"
#include "plugin/PluginState.h"

// Turns a dictionary of tagged values into a byte block and back, loads it from the host's
// parameters handle, and exchanges it with the host's action descriptors. The two readers replace
// the dictionary's contents when they succeed and leave it as it was when there is nothing to
// read. The descriptor reader also takes run settings such as the progress range into the shared
// plug-in state. The descriptor writer walks the dictionary the other way, converting text from
// UTF-8 to UTF-16, and adds the new-layer keys first when a new layer was requested. Both
// descriptor paths need the descriptor suite and do nothing without it.
std::vector<std::uint8_t> EncodeParameterBlock(const PluginParameterDictionary& dictionary)
{
    std::vector<std::uint8_t> block;
    block.reserve(4096);
    for (const auto& [key, value] : dictionary) {
        ParameterEntry e;
        e.key = key;
        switch (value.kind) {
        case PluginValue::Text:
            e.tag = kParameterText;
            e.text = value.text;
            break;
        case PluginValue::Double:
            e.tag = kParameterDouble;
            e.number = value.number;
            break;
        // Both integer kinds share one tag, so the byte form loses the difference: a Long comes
        // back from DecodeParameterBlock as an Integer. That matters to WriteRecordingDescriptor,
        // which writes Integer values and skips Long ones.
        case PluginValue::Integer:
        case PluginValue::Long:
            e.tag = kParameterInt;
            e.value = value.integer;
            break;
        case PluginValue::Bool:
            e.tag = kParameterBool;
            e.value = value.flag ? 1 : 0;
            break;
        }
        AppendParameterEntry(block, e);
    }
    return block;
}

// Rebuilds the dictionary from whatever entries ReadParameterBlock delivers. When a key occurs
// twice the later entry wins, and an entry with a tag not listed here is dropped.
PluginParameterDictionary DecodeParameterBlock(const std::vector<std::uint8_t>& block)
{
    std::vector<ParameterEntry> entries;
    ReadParameterBlock(block.data(), block.size(), entries);
    PluginParameterDictionary dictionary;
    for (const ParameterEntry& e : entries) {
        switch (e.tag) {
        case kParameterText:
            dictionary[e.key] = PluginValue::MakeText(e.text);
            break;
        case kParameterDouble:
            dictionary[e.key] = PluginValue::MakeDouble(e.number);
            break;
        case kParameterInt:
            dictionary[e.key] = PluginValue::MakeInteger(e.value);
            break;
        case kParameterBool:
            dictionary[e.key] = PluginValue::MakeBool(e.value != 0);
            break;
        }
    }
    return dictionary;
}

// Converts up to the first zero unit, so a buffer that counts its terminator gives the same text
// as one that does not. A surrogate without its partner makes the whole result empty instead of a
// partial string.
std::string Utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // A high and a low surrogate carry ten bits each above 0x10000. D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of i skips the low
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            return {};
        }
        AppendUtf8(out, c);
    }
    return out;
}

// The lead byte tells how many continuation bytes follow and which of its own bits count. A wrong
// lead byte or a missing continuation byte returns an empty string, while empty input still
// returns the single terminator, so a caller can tell failure from empty text by testing empty().
std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        std::uint32_t c = s[i];
        int more = 0;
        if (c < 0x80)
            more = 0;
        else if ((c & 0xE0) == 0xC0)
            more = 1, c &= 0x1F;
        else if ((c & 0xF0) == 0xE0)
            more = 2, c &= 0x0F;
        else if ((c & 0xF8) == 0xF0)
            more = 3, c &= 0x07;
        else
            return {};
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                return {};
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then
            // 0x20AC.
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        i += std::size_t(more) + 1;
        if (c >= 0x10000) {
            // The reverse of the pairing in Utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, whose top
            // bits give D83D and whose low ten bits give DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    out += char16_t(0);
    return out;
}

// Copies the handle's bytes while it is locked and decodes from the copy after unlocking, so
// decoding does not depend on the host's memory staying in place. A missing handle, a size of zero
// or no lock routine leaves the dictionary untouched.
void ReadParametersHandle(PluginParameterDictionary& dictionary)
{
    FilterRecord& r = Record();
    if (!r.parameters)
        return;
    const int32 size = GetHostHandleSize(r.parameters);
    const HandleProcs* h = r.handleProcs;
    if (size <= 0 || !h || !h->lockProc)
        return;
    char* bytes = h->lockProc(r.parameters, 0);
    if (!bytes) {
        if (h->unlockProc)
            h->unlockProc(r.parameters);
        return;
    }
    // Exceptions must not pass into the host's calling code; on one, the dictionary keeps its
    // earlier contents because the assignment comes last.
    try {
        std::vector<std::uint8_t> block(bytes, bytes + size);
        if (h->unlockProc)
            h->unlockProc(r.parameters);
        dictionary = DecodeParameterBlock(block);
    } catch (...) {
    }
}

namespace {

// A failed query counts as an absent key.
bool Has(const PSActionDescriptorProcs* d, PIActionDescriptor desc, DescriptorKeyID key)
{
    Boolean has = 0;
    return d->HasKey(desc, key, &has) == noErr && has;
}

} // namespace

// Plays back a recorded descriptor. The run settings are read first, then the dictionary is
// cleared and refilled key by key; an absent or empty descriptor returns before the clear, so the
// caller's values survive.
void ReadScriptingDescriptor(PluginParameterDictionary& dictionary)
{
    PluginState& state = Plugin();
    const PSActionDescriptorProcs* d = state.descriptors();
    FilterRecord& r = Record();
    if (!d || !r.descriptorParameters || !r.descriptorParameters->descriptor)
        return;
    PIActionDescriptor desc = nullptr;
    if (d->HandleToDescriptor(r.descriptorParameters->descriptor, &desc) != noErr || !desc)
        return;
    // Frees the descriptor on every way out below, early returns included. It is created after the
    // null check, so Free gets a descriptor that was really made.
    struct Release
    {
        const PSActionDescriptorProcs* d;
        PIActionDescriptor desc;
        ~Release() { d->Free(desc); }
    } release{d, desc};
    uint32 count = 0;
    d->GetCount(desc, &count);
    if (count == 0)
        return;
    // The range is taken only when both ends are present, so a start is not combined with an end
    // left from the defaults.
    if (Has(d, desc, FourCC("Ssps")) && Has(d, desc, FourCC("Sspe"))) {
        d->GetFloat(desc, FourCC("Ssps"), &state.progressStart);
        d->GetFloat(desc, FourCC("Sspe"), &state.progressEnd);
    }
    // This key ends the reading early: the dictionary and recordedParameters stay as they were.
    // The reattach mode is set unless the host answers the lookup successfully with an id of zero.
    if (Has(d, desc, FourCC("NLap"))) {
        DescriptorTypeID id = 0;
        const PSActionControlProcs* a = state.actionControl();
        if (!a || a->StringIDToTypeID("Running from KLPlyweave", &id) != noErr || id != 0) {
            if (state.globals)
                state.globals->reattachMode = 1;
        }
        return;
    }
    Boolean has = 0, flag = 0;
    if (d->HasKey(desc, FourCC("KLsf"), &has) == noErr && has && d->GetBoolean(desc, FourCC("KLsf"), &flag) == noErr &&
        state.globals)
        state.globals->suppressFinalRendering = flag ? 1 : 0;
    state.recordedParameters = true;
    dictionary.clear();
    const ASZStringSuite* z = state.zstrings();
    for (uint32 i = 0; i < count; ++i) {
        DescriptorKeyID key = 0;
        if (d->GetKey(desc, i, &key) != noErr)
            continue;
        DescriptorTypeID type = 0;
        d->GetType(desc, key, &type);
        if (type == FourCC("TEXT")) {
            ASZString s = nullptr;
            if (!z || d->GetZString(desc, key, &s) != noErr || !s)
                continue;
            std::size_t n = 0;
            z->LengthAsUnicodeCString(s, &n);
            // The zero-filled buffer has exactly the length the suite reported; Utf16ToUtf8 stops
            // at a terminator if one is included.
            std::u16string units(n, u'\0');
            if (n > 0)
                z->AsUnicodeCString(s, reinterpret_cast<ASUnicode*>(units.data()), n, 0);
            dictionary[std::int32_t(key)] = PluginValue::MakeText(Utf16ToUtf8(units));
            z->Release(s);
        } else if (type == FourCC("long")) {
            int32 v = 0;
            d->GetInteger(desc, key, &v);
            // Kept as Long, so WriteRecordingDescriptor will not write this value back as it
            // stands.
            dictionary[std::int32_t(key)] = PluginValue::MakeInteger(v, PluginValue::Long);
        } else if (type == FourCC("doub")) {
            double v = 0;
            d->GetFloat(desc, key, &v);
            dictionary[std::int32_t(key)] = PluginValue::MakeDouble(v);
        } else if (type == FourCC("bool")) {
            Boolean v = 0;
            d->GetBoolean(desc, key, &v);
            dictionary[std::int32_t(key)] = PluginValue::MakeBool(v != 0);
        }
    }
    // Eight of these keys are written anew by WriteNewLayerKeys. Since WriteRecordingDescriptor
    // puts the dictionary after them, played values left here could replace the fresh ones.
    for (const std::int32_t k : {Key("NLab"), Key("NLdu"), Key("NLde"), Key("NLfi"), Key("NLrr"), Key("NLis"),
                                 Key("NLlo"), Key("NLfn"), Key("NLav")})
        dictionary.erase(k);
}

// Uses the globals and the descriptor suite without testing them; WriteRecordingDescriptor checks
// both before it calls.
void WriteNewLayerKeys(PluginParameterDictionary& dictionary, PIActionDescriptor desc)
{
    PluginState& state = Plugin();
    const PSActionDescriptorProcs* d = state.descriptors();
    bool flag1 = false, flag2 = false;
    std::string title, identifier;
    std::uint8_t name[130] = {};
    state.globals->GetNewLayerParams(flag1, flag2, title, identifier, name);
    d->PutString(desc, FourCC("NLav"), "4");
    d->PutBoolean(desc, FourCC("NLab"), 1);
    d->PutBoolean(desc, FourCC("NLdu"), flag1);
    d->PutBoolean(desc, FourCC("NLde"), flag2);
    d->PutBoolean(desc, FourCC("NLis"), IsTransparentNoSelectionCase());
    // A value of kind Long under this key is passed over, so the key is written only for an
    // Integer.
    const auto intn = dictionary.find(Key("Intn"));
    if (intn != dictionary.end() && intn->second.kind == PluginValue::Integer)
        d->PutInteger(desc, FourCC("NLlo"), intn->second.integer);
    d->PutString(desc, FourCC("NLfn"), title.c_str());
    d->PutString(desc, FourCC("NLfi"), identifier.c_str());
    if (const ASZStringSuite* z = state.zstrings()) {
        // The name is taken as a fixed run of 64 units, copied out of the byte array because that
        // array need not be aligned for 16-bit access.
        ASUnicode units[64];
        std::memcpy(units, name, sizeof units);
        ASZString s = nullptr;
        if (z->MakeFromUnicode(units, 64, &s) == kSPNoError && s) {
            d->PutZString(desc, FourCC("NLln"), s);
            z->Release(s);
        }
    }
}

// Builds a fresh descriptor from the dictionary and hands it to the host as a handle in place of
// the old one. If none can be made, the host's present descriptor stays.
void WriteRecordingDescriptor(PluginParameterDictionary& dictionary)
{
    PluginState& state = Plugin();
    const PSActionDescriptorProcs* d = state.descriptors();
    if (!d)
        return;
    PIActionDescriptor desc = nullptr;
    if (d->Make(&desc) != noErr || !desc)
        return;
    struct Release
    {
        const PSActionDescriptorProcs* d;
        PIActionDescriptor desc;
        ~Release() { d->Free(desc); }
    } release{d, desc};
    if (state.globals && state.globals->newLayerRequested)
        WriteNewLayerKeys(dictionary, desc);
    const ASZStringSuite* z = state.zstrings();
    for (const auto& [key, value] : dictionary) {
        const DescriptorKeyID k = DescriptorKeyID(key);
        switch (value.kind) {
        case PluginValue::Text: {
            if (!z)
                break;
            const std::u16string units = Utf8ToUtf16(value.text);
            ASZString s = nullptr;
            // An empty result means the text could not be converted, and the key is then left out.
            // An empty string passes, since it still has its terminator.
            if (!units.empty() &&
                z->MakeFromUnicode(reinterpret_cast<const ASUnicode*>(units.data()), units.size(), &s) == kSPNoError &&
                s) {
                d->PutZString(desc, k, s);
                z->Release(s);
            }
            break;
        }
        case PluginValue::Integer:
            d->PutInteger(desc, k, value.integer);
            break;
        case PluginValue::Double:
            d->PutFloat(desc, k, value.number);
            break;
        case PluginValue::Bool:
            d->PutBoolean(desc, k, value.flag);
            break;
        case PluginValue::Long:
            break;
        }
    }
    FilterRecord& r = Record();
    if (r.descriptorParameters) {
        if (r.descriptorParameters->descriptor && r.handleProcs && r.handleProcs->disposeProc)
            r.handleProcs->disposeProc(r.descriptorParameters->descriptor);
        // Cleared before AsHandle so that, if the conversion fails without storing a handle, the
        // record does not still point at the disposed one.
        r.descriptorParameters->descriptor = nullptr;
        d->AsHandle(desc, &r.descriptorParameters->descriptor);
    }
}
