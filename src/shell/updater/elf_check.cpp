/*
 * Checks an update's executable or shared library against the running executable before installing
 * it. The file must be a regular ELF file, not a symbolic link, with the same class, byte order
 * and machine and a fitting type. Its program headers and its load, interpreter and dynamic
 * segments must lie within the file. Headers are read with pread through read_at into the
 * class-neutral ElfHeader and Segment, so 32- and 64-bit files share one path. Most refusals are
 * error texts that start with the caller's name for the file.
 */
#include "elf_check.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/file_io.hpp"

namespace vellomar::shell::updater {

namespace {

// The fields the loader needs, whatever the class.
struct ElfHeader {
    unsigned char elf_class = 0;
    unsigned char data = 0;
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::uint64_t phoff = 0;
    std::uint16_t phentsize = 0;
    std::uint16_t phnum = 0;
};

struct Segment {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t filesz = 0;
};

// pread may return fewer bytes than asked, so this loops until size bytes are read. EINTR retries,
// while an error or end of file (n == 0) before the end gives false.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// ELFDATA2LSB on little-endian machines, ELFDATA2MSB otherwise. The struct reads below only hold
// meaning in this order.
constexpr unsigned char native_data = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Only the identification bytes are read in any byte order; the rest is read
// only for a file in the machine's own order (anything else cannot run here).
std::optional<ElfHeader> read_header(int fd) {
    unsigned char ident[EI_NIDENT];
    if (!read_at(fd, ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    ElfHeader h;
    h.elf_class = ident[EI_CLASS];
    h.data = ident[EI_DATA];
    // Returned with only class and data set; type, machine and the program-header fields stay
    // zero.
    if (h.data != native_data) return h;
    if (h.elf_class == ELFCLASS64) {
        Elf64_Ehdr e;
        if (!read_at(fd, &e, sizeof e, 0)) return std::nullopt;
        h.type = e.e_type, h.machine = e.e_machine, h.phoff = e.e_phoff;
        h.phentsize = e.e_phentsize, h.phnum = e.e_phnum;
    } else if (h.elf_class == ELFCLASS32) {
        Elf32_Ehdr e;
        if (!read_at(fd, &e, sizeof e, 0)) return std::nullopt;
        h.type = e.e_type, h.machine = e.e_machine, h.phoff = e.e_phoff;
        h.phentsize = e.e_phentsize, h.phnum = e.e_phnum;
    }
    // A class other than 32 or 64 bits also leaves those fields zero.
    return h;
}

std::optional<Segment> read_segment(int fd, const ElfHeader& h, std::uint16_t index) {
    // Entry index lies at phoff + index × phentsize. check_elf has already tied phentsize to the
    // class's header size before calling this.
    const std::uint64_t at = h.phoff + std::uint64_t{index} * h.phentsize;
    if (h.elf_class == ELFCLASS64) {
        Elf64_Phdr p;
        if (!read_at(fd, &p, sizeof p, at)) return std::nullopt;
        return Segment{p.p_type, p.p_offset, p.p_filesz};
    }
    Elf32_Phdr p;
    if (!read_at(fd, &p, sizeof p, at)) return std::nullopt;
    return Segment{p.p_type, p.p_offset, p.p_filesz};
}

const char* machine_text(const ElfHeader& h) {
    return h.elf_class == ELFCLASS64 ? "64-bit" : h.elf_class == ELFCLASS32 ? "32-bit" : "unknown class";
}

}  // namespace

namespace {

enum class ElfKind { executable, library };

Result<void> check_elf(const std::string& path, const std::string& reference, ElfKind kind, const std::string& name) {
    const bool library = kind == ElfKind::library;
    // O_NOFOLLOW makes open fail when path itself is a symbolic link, so a link is refused rather
    // than the file it names being checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_error(name + " cannot be read: " + io_error_text(errno));
    // Closes fd on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return make_error(name + " is not a regular file");
    // Only the owner's execute bit is required, and a library needs none.
    if (!library && !(st.st_mode & S_IXUSR)) return make_error(name + " is not marked executable");

    const int ref_fd = ::open(reference.c_str(), O_RDONLY | O_CLOEXEC);
    if (ref_fd < 0) return make_error("cannot read the running executable: " + io_error_text(errno));
    // The reference is closed at once; only its header is compared.
    const auto running = read_header(ref_fd);
    ::close(ref_fd);
    if (!running) return make_error("the running executable is not an ELF file");

    const auto header = read_header(fd);
    if (!header) return make_error(name + (library ? " is not an ELF shared library" : " is not an ELF executable"));
    // A file in the other byte order fails here on data, even though its machine was never read.
    if (header->elf_class != running->elf_class || header->data != running->data || header->machine != running->machine)
        return make_error(name + " is built for another machine (" + machine_text(*header) + ", machine " +
                          std::to_string(header->machine) + "; this one runs " + machine_text(*running) + ", machine " +
                          std::to_string(running->machine) + ")");
    if (library && header->type != ET_DYN) return make_error(name + " is not a shared library");
    // ET_DYN is allowed for an executable because position-independent executables carry that
    // type.
    if (!library && header->type != ET_EXEC && header->type != ET_DYN)
        return make_error(name + " is not an executable");

    const std::size_t entry_size = header->elf_class == ELFCLASS64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Written as a subtraction so nothing overflows. With size 4096, phoff 64 and 13 headers of 56
    // bytes, 728 ≤ 4032 and the file passes; phoff 4090 fails. phnum 0 is refused too.
    if (header->phnum == 0 || header->phentsize != entry_size || header->phoff > size ||
        std::uint64_t{header->phnum} * entry_size > size - header->phoff)
        return make_error(name + " is cut short or damaged: its program headers lie outside the file");
    bool dynamic = false;
    for (std::uint16_t i = 0; i < header->phnum; ++i) {
        const auto segment = read_segment(fd, *header, i);
        if (!segment) return make_error(name + " is cut short or damaged");
        // What the loader maps or reads from the file must be there.
        if (segment->type != PT_LOAD && segment->type != PT_INTERP && segment->type != PT_DYNAMIC) continue;
        // Again compared without adding: offset 4000 and filesz 200 in a 4096-byte file fail
        // because 200 > 96.
        if (segment->offset > size || segment->filesz > size - segment->offset)
            return make_error(name + " is cut short: a segment ends after the end of the file");
        dynamic = dynamic || segment->type == PT_DYNAMIC;
    }
    // The loader links a library through its dynamic section; without one
    // there is nothing it could call.
    if (library && !dynamic) return make_error(name + " is not a shared library: it has no dynamic section");
    return {};
}

}  // namespace

// Used for the update's main executable, under a fixed name in the error texts.
Result<void> check_runnable_elf(const std::string& path, const std::string& reference) {
    return check_elf(path, reference, ElfKind::executable, "the update's executable");
}

// what names the library in the error texts.
Result<void> check_loadable_library(const std::string& path, const std::string& what, const std::string& reference) {
    return check_elf(path, reference, ElfKind::library, what);
}

}  // namespace vellomar::shell::updater
