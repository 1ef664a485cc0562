#pragma once

class MessageDlg;

// The eject keys' unmount of the USB stick at "/mnt": true once it may be
// pulled (or when no stick monitor runs); otherwise false, with `box` set up
// to say the stick could not be ejected and why, for the caller to run over
// its screen. The stick then stays mounted and usable.
[[nodiscard]] bool ejectStick(MessageDlg& box);
