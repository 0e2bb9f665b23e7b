import { renderToStaticMarkup } from "react-dom/server";
import { MainWindow } from "./App";

/**
 * The main window's first frame as markup: its top bar as the application
 * renders it first, before any event from the bridge, over the empty layout.
 * The build puts it into the page; the page shows it until React's first
 * commit replaces it.
 */
export function renderFirstFrame(): string {
  // The server renderer puts preload hints for the images ahead of the markup; the page does not render them.
  return renderToStaticMarkup(<MainWindow />).replace(/^(<link rel="preload"[^>]*>)+/, "");
}
