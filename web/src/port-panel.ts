// Sections that other parts of the page add to a port's settings panel,
// between the copies and the actions. The panel is rebuilt when the port's
// filters, its copies, the port names or a section's key change.

import type { Context } from './context';
import type { Port } from './protocol';

export interface PortPanelSection {
  /** A text that changes whenever the section has to be built again. */
  key?(port: Port): string;
  /** The section for this port, or null for none. */
  build(port: Port, ctx: Context): HTMLElement | null;
  /** Brings a section that lives across rebuilds up to date, on every tick while the panel is open. */
  update?(port: Port, ctx: Context): void;
}

export const portPanelSections: PortPanelSection[] = [];

export function addPortPanelSection(section: PortPanelSection): void {
  portPanelSections.push(section);
}
