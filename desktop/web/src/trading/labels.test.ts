import { describe, expect, it } from "vitest";
import { placeLabels, type LabelBox } from "./labels";

const H = 400;
const ask: LabelBox = { y: 100, width: 34 };

describe("trade line titles at the price axis", () => {
  it.each<[string, LabelBox[], LabelBox[], { y: number; offset: number }[]]>([
    ["a lone title sits at the edge", [{ y: 200, width: 80 }], [], [{ y: 200, offset: 0 }]],
    ["a title on the Ask's row moves left of the Ask tag", [{ y: 104, width: 80 }], [ask], [{ y: 104, offset: 38 }]],
    ["a title a full row from the Ask stays at the edge", [{ y: 116, width: 80 }], [ask], [{ y: 116, offset: 0 }]],
    ["the second of two titles on one row moves left of the first", [{ y: 200, width: 80 }, { y: 205, width: 60 }], [], [{ y: 200, offset: 0 }, { y: 205, offset: 84 }]],
    [
      "a title that meets two others moves past both",
      [{ y: 100, width: 80 }, { y: 110, width: 30 }],
      [ask],
      [{ y: 100, offset: 38 }, { y: 110, offset: 122 }],
    ],
    ["a tall reserved band keeps a title off all its rows", [{ y: 130, width: 80 }, { y: 150, width: 80 }], [{ y: 110, width: 34, height: 48 }], [{ y: 130, offset: 38 }, { y: 150, offset: 0 }]],
    ["a title at the pane's top stays whole inside it", [{ y: 2, width: 50 }], [], [{ y: 8, offset: 0 }]],
    ["a title at the pane's bottom stays whole inside it", [{ y: H - 1, width: 50 }], [], [{ y: H - 8, offset: 0 }]],
  ])("%s", (_name, labels, reserved, want) => {
    expect(placeLabels(labels, reserved, H)).toEqual(want);
  });
});
