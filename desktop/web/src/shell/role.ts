import { roleFromFragment, type WindowRole } from "../contract/roles";

/** The window's role, read once from the fragment at load. */
export const role: WindowRole = roleFromFragment(location.hash);
