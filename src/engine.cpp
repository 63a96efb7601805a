// SPDX-License-Identifier: GPL-3.0-or-later
// Anchor of the netvane_engine library; the layers' libraries carry the code.
namespace nv { int engine_anchor = 0; }
