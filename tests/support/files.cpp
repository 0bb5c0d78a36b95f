// The helpers of the process layer that need nothing of the platform but what it declares.
#include "process.hpp"

#include <random>
#include <stdexcept>

namespace process {

Fd open_checked(const std::string& path, Access access)
{
    Fd fd = open_file(path, access);
    if (!fd.valid())
        throw std::runtime_error("cannot open " + path);
    return fd;
}

void write_file(const std::string& path, std::string_view data)
{
    const Fd fd = open_checked(path, Access::write);
    if (!write_all(fd.get(), data))
        throw std::runtime_error("cannot write " + path);
}

std::string random_bytes(std::size_t n)
{
    std::mt19937 gen(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes every run
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(n, '\0');
    for (char& ch : bytes)
        ch = static_cast<char>(byte(gen));
    return bytes;
}

} // namespace process
