#pragma once

namespace net {

// CAP_NET_RAW in this thread's effective set for as long as it lives, where
// the permitted set holds it: the installed program carries the file
// capability cap_net_raw+p (as ping does), so that it works for every user
// where ping sockets are refused. The right serves to open the raw socket
// and is lowered again at once. Nothing changes where it is already
// effective (root) or not permitted at all.
class RawSocketRight {
public:
    RawSocketRight();
    ~RawSocketRight();
    RawSocketRight(const RawSocketRight&) = delete;
    RawSocketRight& operator=(const RawSocketRight&) = delete;

private:
    bool raised_ = false;
};

}  // namespace net
