#pragma once

class MessageDlg;

// The eject keys' unmount of the USB stick at "/mnt" (a plain one: a stick
// only detached is still in use): true once its file system is unmounted and
// it may be pulled (or when no stick monitor runs); otherwise false, with
// `box` set up to say the stick could not be ejected and why in words for
// its user, for the caller to run over its screen. The stick then stays
// mounted and usable. While the unmount runs (up to a stop bound) a box
// says the instrument is at work.
[[nodiscard]] bool ejectStick(MessageDlg& box);
