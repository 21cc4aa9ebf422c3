import { Hourglass } from "lucide-react";
import { EmptyState, PageHead } from "../components/ui";

// A view whose part of Vantoli is not in this build yet.
export function LaterView({ title, text }: { title: string; text: string }) {
  return (
    <>
      <PageHead title={title} />
      <div className="card">
        <EmptyState icon={<Hourglass size={22} />} title={title}>
          {text}
        </EmptyState>
      </div>
    </>
  );
}
