/*
 * Converts a layout tree to compact bytes and back. The bytes hold a magic, a version, a table of
 * the distinct strings and then the nodes depth first, with names and texts given as indices into
 * that table. Encoding walks the tree twice, first to collect the strings and then to write the
 * nodes; decoding reads through once and stops at the first error. writeNode() and the Decoder's
 * node() and property() must agree field by field, so a change to one side needs the same change
 * on the other.
 */
#include "platform/engine/layout/LayoutDocument.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

namespace rc {

const char* const LayoutDocument::kExtension = ".rcl";

namespace {

const char kMagic[4] = {'R', 'C', 'L', 'Y'};

using Type = LayoutProperty::Type;
using Target = LayoutProperty::Target;
using Unit = LayoutProperty::Unit;

// ---- writing ----

class Writer {
public:
    void byte(std::uint8_t b) { out_.push_back(char(b)); }
    // Seven bits a byte, lowest first, with the top bit set on each byte but the last: 300 gives
    // ac 02.
    void varint(std::uint32_t v) {
        while (v >= 0x80) {
            byte(std::uint8_t(v | 0x80));
            v >>= 7;
        }
        byte(std::uint8_t(v));
    }
    // Folds the sign into the lowest bit so small negative numbers stay short: 0, -1, 1, -2 give
    // 0, 1, 2, 3. v >> 31 is all ones for a negative v and flips the bits.
    void zigzag(std::int32_t v) { varint((std::uint32_t(v) << 1) ^ std::uint32_t(v >> 31)); }
    // Low byte first whatever the host's byte order: 1.0 gives 00 00 80 3f.
    void f32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) byte(std::uint8_t(bits >> (8 * i)));
    }
    void raw(const std::string& s) { out_.append(s); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Numbers strings from 0 in the order they are first met, and gives a repeated string its old
// number.
class StringTable {
public:
    std::uint32_t index(const std::string& s) {
        auto it = indices_.find(s);
        if (it != indices_.end()) return it->second;
        const auto i = std::uint32_t(strings_.size());
        indices_.emplace(s, i);
        strings_.push_back(s);
        return i;
    }
    // Must visit every string that writeNode() looks up. The table is written before the nodes, so
    // a string first met in writeNode() would get an index that the reader refuses.
    void collect(const LayoutNodeRecord& n) {
        index(n.className);
        if (!n.customClass.empty()) index(n.customClass);
        if (!n.memberName.empty()) index(n.memberName);
        for (const LayoutProperty& p : n.properties) {
            index(p.name);
            if (p.type == Type::String || p.type == Type::Selector) index(p.text);
        }
        for (const LayoutNodeRecord& c : n.children) collect(c);
    }
    const std::vector<std::string>& strings() const { return strings_; }

private:
    std::map<std::string, std::uint32_t> indices_;
    std::vector<std::string> strings_;
};

void writeNode(Writer& w, StringTable& t, const LayoutNodeRecord& n) {
    w.varint(t.index(n.className));
    // Optional names are shifted by one so 0 can mean none: table index 0 is written as 1.
    w.varint(n.customClass.empty() ? 0 : t.index(n.customClass) + 1);
    w.varint(n.memberName.empty() ? 0 : t.index(n.memberName) + 1);
    // Written even without a member name, since the reader takes this byte in each node.
    w.byte(std::uint8_t(n.memberName.empty() ? Target::None : n.memberTarget));
    w.varint(std::uint32_t(n.properties.size()));
    for (const LayoutProperty& p : n.properties) {
        w.varint(t.index(p.name));
        w.byte(std::uint8_t(p.type));
        // No length goes with the value, so the reader must know each type to find the next
        // property.
        switch (p.type) {
            case Type::Bool:
                w.byte(p.boolValue ? 1 : 0);
                break;
            case Type::Int:
                w.zigzag(p.intValue);
                break;
            case Type::Float:
                w.f32(p.floatValue);
                break;
            case Type::Pair:
                w.f32(p.x);
                w.f32(p.y);
                w.byte(std::uint8_t(p.unit));
                break;
            case Type::Color:
                w.byte(p.color.r);
                w.byte(p.color.g);
                w.byte(p.color.b);
                break;
            case Type::String:
                w.varint(t.index(p.text));
                break;
            case Type::Selector:
                w.varint(t.index(p.text));
                w.byte(std::uint8_t(p.target));
                break;
        }
    }
    w.varint(std::uint32_t(n.children.size()));
    for (const LayoutNodeRecord& c : n.children) writeNode(w, t, c);
}

// ---- reading ----

class Reader {
public:
    // Keeps a reference, so bytes must outlive the reader.
    explicit Reader(const std::string& bytes) : data_(bytes) {}

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }

    // Keeps the first error and returns false, so callers can return its result directly. The
    // position is where reading stopped, which is past a value already read.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }
    bool byte(std::uint8_t* b) {
        if (pos_ >= data_.size()) return fail("truncated");
        *b = std::uint8_t(data_[pos_++]);
        return true;
    }
    bool varint(std::uint32_t* v) {
        *v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            std::uint8_t b = 0;
            if (!byte(&b)) return false;
            // The fifth byte has room for 4 bits (28 + 4 = 32), so anything above 0x0f would
            // overflow or run on to a sixth byte. The largest value is ff ff ff ff 0f.
            if (shift == 28 && b > 0x0f) return fail("varint out of range");
            *v |= std::uint32_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail("varint too long");
    }
    bool zigzag(std::int32_t* v) {
        std::uint32_t u;
        // Undoes Writer::zigzag(): for 3, u >> 1 is 1 and the mask is all ones, which gives -2.
        if (!varint(&u)) return false;
        *v = std::int32_t((u >> 1) ^ (~(u & 1) + 1));
        return true;
    }
    bool f32(float* f) {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b = 0;
            if (!byte(&b)) return false;
            bits |= std::uint32_t(b) << (8 * i);
        }
        std::memcpy(f, &bits, 4);
        // NaN and infinity are refused here, so no float field of a decoded document holds one.
        if (!std::isfinite(*f)) return fail("float not finite");
        return true;
    }
    bool bytes(std::size_t n, std::string* out) {
        // Compared with what is left instead of testing pos_ + n, which could wrap where size_t
        // has 32 bits.
        if (n > remaining()) return fail("truncated");
        out->assign(data_, pos_, n);
        pos_ += n;
        return true;
    }

private:
    const std::string& data_;
    std::size_t pos_ = 0;
    std::string error_;
};

class Decoder {
public:
    explicit Decoder(const std::string& bytes) : r_(bytes) {}

    bool document(LayoutDocument* out) {
        std::string magic;
        if (!r_.bytes(4, &magic)) return false;
        if (std::memcmp(magic.data(), kMagic, 4) != 0)
            return r_.fail("not a layout file (bad magic)");
        std::uint8_t version = 0;
        if (!r_.byte(&version)) return false;
        // Only this exact version is read; there is no conversion from others.
        if (version != LayoutDocument::kVersion)
            return r_.fail("unsupported layout version " + std::to_string(version));
        std::uint32_t count = 0;
        if (!r_.varint(&count)) return false;
        // Every string takes at least its length byte.
        if (count > r_.remaining())
            return r_.fail("string count " + std::to_string(count) + " too large");
        strings_.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t length = 0;
            std::string s;
            if (!r_.varint(&length) || !r_.bytes(length, &s)) return false;
            strings_.push_back(std::move(s));
        }
        if (!node(&out->root, 1)) return false;
        // Leftover bytes mean the counts and the data disagree, so the file is refused.
        if (r_.remaining() != 0)
            return r_.fail(std::to_string(r_.remaining()) + " bytes after the root node");
        return true;
    }

    const std::string& error() const { return r_.error(); }

private:
    // Copies the string and leaves the table as it is, since several nodes may use one index.
    bool text(std::uint32_t index, std::string* out) {
        if (index >= strings_.size())
            return r_.fail("string index " + std::to_string(index) + " out of range");
        *out = strings_[index];
        return true;
    }
    // Reverses the shift made in writeNode(): 0 is no text, 1 is table index 0.
    bool optionalText(std::string* out) {
        std::uint32_t v = 0;
        if (!r_.varint(&v)) return false;
        if (v == 0) {
            out->clear();
            return true;
        }
        return text(v - 1, out);
    }
    bool target(Target* out) {
        std::uint8_t b = 0;
        if (!r_.byte(&b)) return false;
        if (b > std::uint8_t(Target::Owner)) return r_.fail("unknown target " + std::to_string(b));
        *out = Target(b);
        return true;
    }

    bool property(LayoutProperty* p) {
        std::uint32_t name = 0;
        std::uint8_t type = 0;
        if (!r_.varint(&name) || !text(name, &p->name) || !r_.byte(&type)) return false;
        // A byte that is no known type matches no case and ends at the fail() after the switch.
        p->type = Type(type);
        switch (p->type) {
            case Type::Bool: {
                std::uint8_t b = 0;
                if (!r_.byte(&b)) return false;
                if (b > 1) return r_.fail("bool value " + std::to_string(b));
                p->boolValue = b == 1;
                return true;
            }
            case Type::Int:
                return r_.zigzag(&p->intValue);
            case Type::Float:
                return r_.f32(&p->floatValue);
            case Type::Pair: {
                std::uint8_t unit = 0;
                if (!r_.f32(&p->x) || !r_.f32(&p->y) || !r_.byte(&unit)) return false;
                if (unit > std::uint8_t(Unit::PercentOfParent))
                    return r_.fail("unknown unit " + std::to_string(unit));
                p->unit = Unit(unit);
                return true;
            }
            case Type::Color:
                return r_.byte(&p->color.r) && r_.byte(&p->color.g) && r_.byte(&p->color.b);
            case Type::String: {
                std::uint32_t v = 0;
                return r_.varint(&v) && text(v, &p->text);
            }
            case Type::Selector: {
                std::uint32_t v = 0;
                return r_.varint(&v) && text(v, &p->text) && target(&p->target);
            }
        }
        return r_.fail("unknown property type " + std::to_string(type));
    }

    // The root has depth 1. The check comes before anything is read and bounds the recursion on
    // deeply nested input.
    bool node(LayoutNodeRecord* n, int depth) {
        if (depth > LayoutDocument::kMaxDepth) return r_.fail("nodes nested too deep");
        std::uint32_t cls = 0;
        if (!r_.varint(&cls) || !text(cls, &n->className)) return false;
        if (!optionalText(&n->customClass) || !optionalText(&n->memberName)) return false;
        if (!target(&n->memberTarget)) return false;
        std::uint32_t count = 0;
        if (!r_.varint(&count)) return false;
        // A property takes at least 3 bytes, a node at least 5.
        if (count > r_.remaining() / 3)
            return r_.fail("property count " + std::to_string(count) + " too large");
        // The records are made first and filled in place; with 30 bytes left, at most 10 pass the
        // check above. count is then reused for the children.
        n->properties.resize(count);
        for (LayoutProperty& p : n->properties)
            if (!property(&p)) return false;
        if (!r_.varint(&count)) return false;
        if (count > r_.remaining() / 5)
            return r_.fail("child count " + std::to_string(count) + " too large");
        n->children.resize(count);
        for (LayoutNodeRecord& c : n->children)
            if (!node(&c, depth + 1)) return false;
        return true;
    }

    Reader r_;
    std::vector<std::string> strings_;
};

}  // namespace

std::string LayoutDocument::encode() const {
    StringTable table;
    table.collect(root);
    Writer w;
    // kMagic has no terminating zero, so its length is given.
    w.raw(std::string(kMagic, 4));
    w.byte(std::uint8_t(kVersion));
    w.varint(std::uint32_t(table.strings().size()));
    for (const std::string& s : table.strings()) {
        w.varint(std::uint32_t(s.size()));
        w.raw(s);
    }
    writeNode(w, table, root);
    return w.take();
}

// *out is replaced only on success, and error may be null.
bool LayoutDocument::decode(const std::string& bytes, LayoutDocument* out, std::string* error) {
    Decoder d(bytes);
    LayoutDocument doc;
    if (!d.document(&doc)) {
        if (error) *error = d.error();
        return false;
    }
    *out = std::move(doc);
    return true;
}

}  // namespace rc
