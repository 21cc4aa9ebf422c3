// The small mark-up of the legal texts: "#", "##", "###" headings, "- " list
// items, paragraphs of joined lines, and **bold** inside them.

export type LegalBlock =
  | { type: "heading"; level: 1 | 2 | 3; text: string }
  | { type: "paragraph"; text: string }
  | { type: "list"; items: string[] };

export function parseLegal(source: string): LegalBlock[] {
  const blocks: LegalBlock[] = [];
  let paragraph: string[] | null = null;
  let list: string[] | null = null;
  const endParagraph = () => {
    if (paragraph) blocks.push({ type: "paragraph", text: paragraph.join(" ") });
    paragraph = null;
  };
  const endList = () => {
    if (list) blocks.push({ type: "list", items: list });
    list = null;
  };
  for (const raw of source.split(/\r?\n/)) {
    const line = raw.trim();
    const heading = /^(#{1,3}) (.+)$/.exec(line);
    if (line === "") {
      endParagraph();
      endList();
    } else if (heading) {
      endParagraph();
      endList();
      blocks.push({ type: "heading", level: heading[1].length as 1 | 2 | 3, text: heading[2] });
    } else if (line.startsWith("- ")) {
      endParagraph();
      (list ??= []).push(line.slice(2));
    } else {
      endList();
      (paragraph ??= []).push(line);
    }
  }
  endParagraph();
  endList();
  return blocks;
}

// Splits a text at **bold** marks: odd entries are bold.
export function boldParts(text: string): string[] {
  return text.split("**");
}
