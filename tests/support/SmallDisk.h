// A private tmpfs mounted on a directory for one test, unmounted at the end; needs root.
#pragma once

#include <sys/mount.h>

#include <string>

class SmallDisk {
public:
    // options as mount(8) takes them for tmpfs: "size=131072", "size=131072,nr_inodes=3".
    SmallDisk(const std::string& dir, const std::string& options) : m_dir(dir) {
        m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    std::string m_dir;
    bool m_mounted = false;
};
